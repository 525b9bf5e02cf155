# A network camera for the tests: GStreamer's own RTSP server on 127.0.0.1,
# serving a still test pattern at rtsp://127.0.0.1:PORT/cam. Prints the port
# once it listens. The login (Digest) comes from the environment, so that it
# is never on a command line:
#   NETCAM_FIXTURE_USER, NETCAM_FIXTURE_PASSWORD
# --silent accepts connections and never says a word.
import argparse
import os
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--codec", choices=["h264", "h265", "mjpeg"], default="h264")
parser.add_argument("--width", type=int, default=320)
parser.add_argument("--height", type=int, default=240)
parser.add_argument("--fps", type=int, default=15)
parser.add_argument("--gop", type=int, default=30)
parser.add_argument("--bitrate", type=int, default=1000000)
parser.add_argument("--pattern", default="smpte")
parser.add_argument("--tcp-only", action="store_true")
parser.add_argument("--silent", action="store_true")
args = parser.parse_args()
signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

if args.silent:
    from netcam_silent import serve_silently

    serve_silently(args.port)

Gst.init(None)
raw = (f"videotestsrc is-live=true pattern={args.pattern} ! video/x-raw,format=I420,width={args.width},"
       f"height={args.height},framerate={args.fps}/1")
encoders = {
    "h264": f"openh264enc gop-size={args.gop} bitrate={args.bitrate} complexity=low ! h264parse"
            " ! rtph264pay name=pay0 pt=96 config-interval=-1",
    "h265": f"x265enc key-int-max={args.gop} bitrate={args.bitrate // 1000} speed-preset=ultrafast"
            " tune=zerolatency ! h265parse ! rtph265pay name=pay0 pt=96 config-interval=-1",
    "mjpeg": "jpegenc quality=90 ! rtpjpegpay name=pay0 pt=26",
}
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch(f"( {raw} ! {encoders[args.codec]} )")
# One camera, however many watch it: a client that joins mid-stream starts
# between key frames, as with a real camera.
factory.set_shared(True)
if args.tcp_only:
    factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)

server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service(str(args.port))
server.get_mount_points().add_factory("/cam", factory)

user = os.environ.get("NETCAM_FIXTURE_USER")
if user:
    auth = GstRtspServer.RTSPAuth()
    auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    token = GstRtspServer.RTSPToken()
    token.set_string("media.factory.role", "viewer")
    auth.add_digest(user, os.environ.get("NETCAM_FIXTURE_PASSWORD", ""), token)
    server.set_auth(auth)
    permissions = GstRtspServer.RTSPPermissions()
    permissions.add_permission_for_role("viewer", "media.factory.access", True)
    permissions.add_permission_for_role("viewer", "media.factory.construct", True)
    factory.set_permissions(permissions)

if server.attach(None) == 0:
    sys.exit(1)
print(server.get_bound_port(), flush=True)
GLib.MainLoop().run()
