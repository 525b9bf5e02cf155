#include "common/MainDialogFixture.h"
#include "platform/LastError.h"

namespace {

using ActivityLogTest = MainDialogFixture;

TEST_F(ActivityLogTest, KeepsAtMost501LinesAndShowsTheNewest)
{
    dlg->m_lbLog->clear();
    for (int i = 0; i < 502; ++i)
        dlg->Camera().log_success("", "line " + std::to_string(i));
    QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), 501);
    EXPECT_EQ(lines.first(), "line 1");
    EXPECT_EQ(lines.last(), "line 501");
    dlg->Camera().log_success("", "line 502");
    EXPECT_EQ(dlg->m_lbLog->count(), 501);
    EXPECT_EQ(LogLines().first(), "line 2");
}

// Settings text reaches log lines (a logo path, a file name): a newline or
// an escape in it can neither forge a line nor drive the terminal.
TEST_F(ActivityLogTest, EveryLineIsOneLineOfPlainText)
{
    dlg->m_lbLog->clear();
    dlg->Camera().log_success("WARNING", "Couldn't load logo /x\n12:00:00 : Uploaded ftp file successfully\x1b[2J (2)");
    EXPECT_EQ(LogLines(), QStringList{"WARNING : Couldn't load logo /x?12:00:00 : Uploaded ftp file successfully?[2J (2)"});
}

// The same for the 8-bit controls (U+009B is CSI to a terminal) and for
// bytes that are not UTF-8, which a terminal may read as those controls;
// text in any script passes whole.
TEST_F(ActivityLogTest, EightBitControlsAndBrokenUtf8AreReplaced)
{
    const struct {
        const char* name;
        std::string text, shown;
    } rows[] = {
        {"c1_csi", "logo \xC2\x9B" "2J.png", "logo ?2J.png"},
        {"c1_nel_and_last", "a\xC2\x85" "b\xC2\x9F" "c\xC2\x80", "a?b?c?"},
        {"raw_csi_byte", "logo \x9B" "2J.png", "logo ?2J.png"},
        {"latin1_byte", "Caf\xE9 x", "Caf? x"},
        {"overlong_slash", "\xC0\xAF" "etc", "??etc"},
        {"surrogate", "\xED\xA0\x80!", "???" "!"},
        {"cut_short_at_end", "euro \xE2\x82", "euro ??"},
        {"past_u10ffff", "\xF4\x90\x80\x80", "????"},
        {"text_kept", "Caf\xC3\xA9 \xC2\xA0\xC2\xA9 \xE2\x82\xAC \xE6\x97\xA5 \xF0\x9F\x93\xB7",
         "Caf\xC3\xA9 \xC2\xA0\xC2\xA9 \xE2\x82\xAC \xE6\x97\xA5 \xF0\x9F\x93\xB7"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReplaceControlCharacters(row.text), row.shown);
        dlg->m_lbLog->clear();
        dlg->Camera().log_success("WARNING", row.text);
        EXPECT_EQ(LogLines(), QStringList{QString::fromStdString("WARNING : " + row.shown)});
    }
}

struct LogErrorCase {
    const char* name;
    platform::LastError err;
    std::string level;
    std::string expected;
};

class LogErrorTest : public MainDialogFixture, public ::testing::WithParamInterface<LogErrorCase> {};

TEST_P(LogErrorTest, ComposesTheLine)
{
    const auto& c = GetParam();
    if (c.err.hasFtpReply)
        platform::SetLastFtpError(c.err.replyCode, c.err.replyText);
    else
        platform::SetLastError(c.err.code);
    dlg->m_lbLog->clear();
    dlg->Camera().log_error(c.level, "Couldn't delete existing ftp file");
    ASSERT_EQ(dlg->m_lbLog->count(), 1);
    EXPECT_EQ(LogLines().first().toStdString(), c.expected);
}

platform::LastError Ftp(int code, std::string text)
{
    platform::LastError e;
    e.hasFtpReply = true;
    e.replyCode = code;
    e.replyText = std::move(text);
    return e;
}

platform::LastError Sys(int code)
{
    platform::LastError e;
    e.code = code;
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogErrorTest,
    ::testing::Values(
        LogErrorCase{"reply_without_line_end", Ftp(550, "550 grab.jpg: No such file or directory.\r\n"), "WARNING",
                     "WARNING : Couldn't delete existing ftp file (550 grab.jpg: No such file or directory.)"},
        LogErrorCase{"reply_with_high_bytes", Ftp(550, "550 Fehler \xC3\xA4\xC3\xB6 \x01\x80"), "WARNING",
                     "WARNING : Couldn't delete existing ftp file (550 Fehler)"},
        LogErrorCase{"empty_reply", Ftp(421, ""), "ERROR", "ERROR : Couldn't delete existing ftp file (421)"},
        LogErrorCase{"only_blanks", Ftp(421, " \r\n"), "ERROR", "ERROR : Couldn't delete existing ftp file (421)"},
        LogErrorCase{"reply_of_128", Ftp(550, "550 " + std::string(124, 'x')), "ERROR",
                     "ERROR : Couldn't delete existing ftp file (550)"},
        LogErrorCase{"reply_of_127", Ftp(550, "550 " + std::string(123, 'x')), "ERROR",
                     "ERROR : Couldn't delete existing ftp file (550 " + std::string(123, 'x') + ")"},
        LogErrorCase{"system_error", Sys(2), "ERROR", "ERROR : Couldn't delete existing ftp file (2: No such file or directory)"},
        LogErrorCase{"no_error_recorded", Sys(0), "ERROR", "ERROR : Couldn't delete existing ftp file (0)"},
        LogErrorCase{"empty_level", Sys(13), "", "Couldn't delete existing ftp file (13: Permission denied)"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
