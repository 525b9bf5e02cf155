# An HTTP network camera for the tests, on 127.0.0.1: a still test pattern as
# a multipart MJPEG stream (/stream.mjpg) and as one picture per GET
# (/snapshot.jpg), both behind Basic authentication when NETCAM_FIXTURE_USER
# and NETCAM_FIXTURE_PASSWORD are set (never on a command line). /stats (no
# login) answers "gets pictures open": snapshot GETs so far, the pictures
# they were answered with, and connections other than its own open now. Prints the port once it listens.
# --silent accepts connections and never says a word.
import argparse
import base64
import os
import signal
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--width", type=int, default=320)
parser.add_argument("--height", type=int, default=240)
parser.add_argument("--fps", type=int, default=10)
parser.add_argument("--pattern", default="smpte")
parser.add_argument("--silent", action="store_true")
args = parser.parse_args()
signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

if args.silent:
    from netcam_silent import serve_silently

    serve_silently(args.port)

Gst.init(None)
encoder = Gst.parse_launch(
    f"videotestsrc num-buffers=1 pattern={args.pattern} ! video/x-raw,format=I420,width={args.width},"
    f"height={args.height} ! jpegenc quality=90 ! appsink name=out")
encoder.set_state(Gst.State.PLAYING)
sample = encoder.get_by_name("out").emit("pull-sample")
buffer = sample.get_buffer()
JPEG = buffer.extract_dup(0, buffer.get_size())
encoder.set_state(Gst.State.NULL)

user = os.environ.get("NETCAM_FIXTURE_USER")
password = os.environ.get("NETCAM_FIXTURE_PASSWORD", "")
expected = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode() if user else None
lock = threading.Lock()
stats = {"gets": 0, "pictures": 0, "open": 0}


class Camera(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # so that a client could keep its connection

    def handle(self):
        with lock:
            stats["open"] += 1
        try:
            super().handle()
        finally:
            with lock:
                stats["open"] -= 1

    def log_message(self, *_):
        pass

    def allowed(self):
        if expected is None or self.headers.get("Authorization") == expected:
            return True
        self.send_response(401)
        self.send_header("WWW-Authenticate", 'Basic realm="camera"')
        self.send_header("Content-Length", "0")
        self.end_headers()
        return False

    def do_GET(self):
        if self.path == "/stats":
            with lock:
                body = f"{stats['gets']} {stats['pictures']} {stats['open'] - 1}".encode()
            self.reply("text/plain", body)
        elif self.path == "/snapshot.jpg":
            with lock:
                stats["gets"] += 1
            if self.allowed():
                with lock:
                    stats["pictures"] += 1
                self.reply("image/jpeg", JPEG)
        elif self.path == "/stream.mjpg":
            if not self.allowed():
                return
            self.send_response(200)
            self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=frame")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                while True:
                    self.wfile.write(b"--frame\r\nContent-Type: image/jpeg\r\n")
                    self.wfile.write(f"Content-Length: {len(JPEG)}\r\n\r\n".encode() + JPEG + b"\r\n")
                    self.wfile.flush()
                    time.sleep(1.0 / args.fps)
            except OSError:
                pass
        else:
            self.send_error(404)

    def reply(self, kind, body):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = ThreadingHTTPServer(("127.0.0.1", args.port), Camera)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
