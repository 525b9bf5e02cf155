// s3_put ENDPOINT DIRECTORY ACCESS_KEY SECRET FILE NAME: one PUT with the
// program's S3 client; prints the error's kind, S3 code, clock offset and text
// on four lines and exits 1 on failure.
#include "platform/LibraryGuard.h"
#include "platform/net/S3Client.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: s3_put ENDPOINT DIRECTORY ACCESS_KEY SECRET FILE NAME\n");
        return 2;
    }
    platform::S3Client::Options options;
    options.endpoint = argv[1];
    options.directory = argv[2];
    options.accessKey = argv[3];
    options.secret = argv[4];
    // The network library's global state is given back at the end, as the
    // program does (a leak checker would see it otherwise).
    platform::LibraryGuard libraries;
    platform::S3Client client;
    const bool ok = client.Open(options) && client.PutObject(argv[5], argv[6]);
    const auto& e = client.LastError();
    std::printf("%d\n%s\n%lld\n%s\n", static_cast<int>(e.kind), e.code.c_str(), e.skewSeconds, e.text.c_str());
    return ok ? 0 : 1;
}
