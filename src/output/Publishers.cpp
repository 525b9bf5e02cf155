// The one place that knows which transports there are. Adding one is a
// publisher of its own (a Publisher) and its word here.
#include "output/FtpPublisher.h"
#include "output/Publisher.h"
#include "output/S3Publisher.h"
#include "output/WebDavPublisher.h"
#include "platform/LastError.h"

std::unique_ptr<Publisher> MakePublisher(const PublishTarget& target, platform::TransferAbort* abort,
                                         PublishNotice notice)
{
    using Security = platform::FtpSession::Security;
    if (target.transport == "none")
        return std::make_unique<FtpPublisher>(target, Security::None, abort, std::move(notice));
    if (target.transport == "tls")
        return std::make_unique<FtpPublisher>(target, Security::Tls, abort, std::move(notice));
    if (target.transport == "sftp")
        return std::make_unique<FtpPublisher>(target, Security::Sftp, abort, std::move(notice));
    if (target.transport == "webdav")
        return std::make_unique<WebDavPublisher>(target, abort);
    if (target.transport == "s3")
        return std::make_unique<S3Publisher>(target, abort);
    platform::SetLastFtpError(0, "unknown FTP/Security \"" + target.transport + "\"");
    return nullptr;
}
