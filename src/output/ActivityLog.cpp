#include "app/CSampleGrabberCB.h"
#include "app/CVornetCamDlg.h"
#include "platform/LastError.h"
#include "platform/LocalTime.h"

#include <QListWidget>

#include <cstdio>
#include <ctime>

namespace {

// Each line also goes to standard error with the local date and time, so the
// program can be followed from a terminal or the journal.
void EchoToStderr(const std::string& line)
{
    const std::string stamp = platform::FormatLocalTime(time(nullptr), "%Y-%m-%d %H:%M:%S");
    std::fprintf(stderr, "%s %s\n", stamp.c_str(), line.c_str());
}

} // namespace

void CSampleGrabberCB::log_success(std::string level, std::string text)
{
    if (!level.empty())
        level += " : ";
    std::string line = level + text;
    EchoToStderr(line);

    QListWidget* list = pOwner ? pOwner->m_lbLog : nullptr;
    if (!list)
        return;
    const int n = list->count();
    list->insertItem(n, QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    list->scrollToItem(list->item(n), QAbstractItemView::PositionAtTop);
    if (n > 500)
        delete list->takeItem(0);
    list->scrollToBottom();
}

void CSampleGrabberCB::log_error(std::string level, std::string text)
{
    const platform::LastError err = platform::GetLastError();
    char buf[1024];
    if (err.hasFtpReply) {
        // The server's reply without its line end; a reply of 128 characters
        // or more did not fit the classic 128-byte buffer and shows as code.
        std::string reply = err.replyText.size() >= 128 ? std::string() : err.replyText;
        while (!reply.empty()) {
            unsigned char c = static_cast<unsigned char>(reply.back());
            if (c > 32 && c < 128)
                break;
            reply.pop_back();
        }
        if (!reply.empty())
            std::snprintf(buf, sizeof buf, "%s (%s)", text.c_str(), reply.c_str());
        else
            std::snprintf(buf, sizeof buf, "%s (%d)", text.c_str(), err.replyCode);
    } else {
        std::snprintf(buf, sizeof buf, "%s (%d)", text.c_str(), err.code);
    }
    log_success(std::move(level), buf);
}
