// The settings table's own tests, driven by the declarations themselves: a
// new setting is covered by adding its declaration.
#include "common/TempDir.h"
#include "platform/store/Profile.h"
#include "platform/store/SettingsWarnings.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Decl = SettingDeclaration;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string Name(const Decl& d)
{
    return std::string(d.section) + "/" + d.key;
}

// A value unlike the default, as text the file would hold for it.
std::string SampleText(const Decl& d)
{
    return std::visit(
        [&](const auto& r) -> std::string {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, Decl::Number>) {
                const int64_t n = r.low + (int64_t{r.high} - r.low) / 2;
                return std::to_string(n == r.def ? n + 1 : n);
            } else if constexpr (std::is_same_v<R, Decl::Flag>) {
                return r.def ? "0" : "1";
            } else if constexpr (std::is_same_v<R, Decl::Choice>) {
                return std::to_string(r.def + 1);
            } else if constexpr (std::is_same_v<R, Decl::TransportWord>) {
                return "webdav";
            } else {
                return std::string("Wert \"") + d.key + "\" ; é=1 ";
            }
        },
        d.rule);
}

// Puts the sample into `v` as Setup (or the program) would.
void SetSample(const Decl& d, SettingsValues& v)
{
    const std::string text = SampleText(d);
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, Decl::Text> || std::is_same_v<R, Decl::Secret>)
                r.field(v) = text;
            else if constexpr (std::is_same_v<R, Decl::Number>)
                r.set(v, std::stoll(text));
            else if constexpr (std::is_same_v<R, Decl::Flag>)
                r.field(v) = text == "1";
            else if constexpr (std::is_same_v<R, Decl::Choice>)
                r.set(v, std::stoi(text));
            else
                v.upload.SetTransport(text);
        },
        d.rule);
}

// Copies the one setting `d` from `from` to `to`.
void CopySetting(const Decl& d, const SettingsValues& from, SettingsValues& to)
{
    auto& source = const_cast<SettingsValues&>(from);
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, Decl::Text> || std::is_same_v<R, Decl::Flag>) {
                r.field(to) = r.field(source);
            } else if constexpr (std::is_same_v<R, Decl::Secret>) {
                r.field(to) = r.field(source);
                r.lost(to) = r.lost(source);
            } else if constexpr (std::is_same_v<R, Decl::Number> || std::is_same_v<R, Decl::Choice>) {
                r.set(to, r.get(source));
            } else {
                to.upload.SetTransport(source.upload.TransportWord());
            }
        },
        d.rule);
}

class SettingsTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetRegistryKey("Vornet Technologies", "");
        platform::SetSettingsWarningSink([this](const std::string& text) { warnings.push_back(text); });
    }
    void TearDown() override { platform::SetSettingsWarningSink(nullptr); }

    TempConfigHome home;
    std::vector<std::string> warnings;
};

// Every setting, set to a value other than its default, reads back the same
// after a save, and again after a second save: what a save does not write
// (set by hand, by device discovery or by the service) is left in the file.
TEST_F(SettingsTableTest, EveryKeyRoundTripsThroughTheFile)
{
    SettingsValues expected;
    {
        Settings s;
        for (const Decl& d : Settings::Declarations())
            SetSample(d, s.working);
        ASSERT_FALSE(s.working == Settings::Defaults(true));
        ASSERT_FALSE(s.working == Settings::Defaults(false));
        s.SaveSettings();
        for (const Decl& d : Settings::Declarations())
            if (d.write == Decl::Write::Never)
                platform::WriteProfileString(d.section, d.key, SampleText(d));
        ASSERT_TRUE(platform::FlushProfile());
        expected = s.working;
    }
    const std::string ini = ReadFile(platform::ProfilePath());
    for (const Decl& d : Settings::Declarations()) {
        SCOPED_TRACE(Name(d));
        EXPECT_NE(ini.find(std::string("\n") + d.key + "="), std::string::npos) << ini;
        if (std::holds_alternative<Decl::Secret>(d.rule)) {
            EXPECT_EQ(ini.find(SampleText(d)), std::string::npos) << "a password is never stored in the clear";
        }
    }

    for (int save = 0; save < 2; ++save) {
        Settings again;
        for (const Decl& d : Settings::Declarations()) {
            SettingsValues one = Settings::Defaults(false);
            SetSample(d, one);
            // Compare this setting alone, so that a failure names it.
            SettingsValues read = Settings::Defaults(false);
            CopySetting(d, again.working, read);
            EXPECT_TRUE(read == one) << Name(d) << " after " << save << " saves";
        }
        EXPECT_TRUE(again.working == expected);
        EXPECT_TRUE(again.applied == expected);
        again.SaveSettings();
    }
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

// OK hands Setup's copy back: what a dialog edits is taken from the copy;
// what none edits (found by device discovery, set by the service while
// Setup was open) stays as the settings have it now.
TEST_F(SettingsTableTest, OkTakesWhatTheDialogsEditAndKeepsTheRest)
{
    Settings s;
    SettingsValues edited = s.working;
    for (const Decl& d : Settings::Declarations())
        SetSample(d, edited);
    s.working.deviceId = "found meanwhile";
    s.working.keepPasswordFile = true;
    const SettingsValues record = s.working;
    s.SaveEdited(edited);
    int kept = 0;
    for (const Decl& d : Settings::Declarations()) {
        const SettingsValues& expectedFrom = d.face == Decl::Face::None ? record : edited;
        kept += d.face == Decl::Face::None;
        SettingsValues want = Settings::Defaults(false), got = Settings::Defaults(false);
        CopySetting(d, expectedFrom, want);
        CopySetting(d, s.applied, got);
        EXPECT_TRUE(got == want) << Name(d);
    }
    EXPECT_GT(kept, 0);
    EXPECT_TRUE(s.working == s.applied) << "saved and applied";
}

// Numbers out of their bounds, written by hand: each is brought back as its
// declaration says, with one WARNING line.
TEST_F(SettingsTableTest, EveryBoundClampsWithItsWarning)
{
    int numbers = 0;
    for (const Decl& d : Settings::Declarations()) {
        const auto* r = std::get_if<Decl::Number>(&d.rule);
        if (!r)
            continue;
        ++numbers;
        struct Case {
            std::string written;
            int64_t used;
        };
        std::vector<Case> cases = {{"-1", r->negativeUsed}, {"99999999999", r->def}};
        cases.push_back(r->high < INT32_MAX ? Case{std::to_string(int64_t{r->high} + 1), r->high}
                                            : Case{"3000000000", r->high});
        if (r->low > 0)
            cases.push_back({"0", r->low});
        for (const Case& c : cases) {
            SCOPED_TRACE(Name(d) + "=" + c.written);
            WriteFile(platform::ProfilePath(), std::string("[") + d.section + "]\n" + d.key + "=" + c.written + "\n");
            warnings.clear();
            Settings s;
            EXPECT_EQ(r->get(s.working), c.used);
            EXPECT_EQ(r->get(s.applied), c.used);
            EXPECT_EQ(warnings, std::vector<std::string>{Name(d) + " " + c.written + " is outside "
                                                         + std::to_string(r->low) + " to " + std::to_string(r->high)
                                                         + "; using " + std::to_string(c.used)});
        }
    }
    EXPECT_EQ(numbers, 5) << "UploadInterval, JPEG Quality, SettleMs, ArchiveDays, ArchiveMaxMB";
}

// Keys and sections this program does not know (a newer version's, a
// hand-written note) stay in the file as they were, and so does an unknown
// transport word.
TEST_F(SettingsTableTest, UnknownKeysAndWordsAreKeptUntouched)
{
    WriteFile(platform::ProfilePath(), "[FTP]\n"
                                       "Security=Gopher\n"
                                       "FutureKey=some value ; kept\n"
                                       "[Grabber]\n"
                                       "JPEG Quality=70\n"
                                       "[Somebody Else]\n"
                                       "Note=left alone\n");
    {
        Settings s;
        EXPECT_EQ(s.working.upload.transport, Transport::Unknown);
        EXPECT_EQ(s.working.upload.TransportWord(), "Gopher");
        s.working.captionText = "changed";
        s.SaveSettings();
    }
    const std::string ini = ReadFile(platform::ProfilePath());
    EXPECT_NE(ini.find("Security=Gopher\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("FutureKey=some value ; kept\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[Somebody Else]\nNote=left alone\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("JPEG Quality=70\n"), std::string::npos) << ini;
    Settings again;
    EXPECT_EQ(again.applied.upload.TransportWord(), "Gopher");
    EXPECT_EQ(again.working.captionText, "changed");
}

// The keys added for network cameras and object storage stay out of files
// that never used them; once set, a cleared value is saved as cleared.
TEST_F(SettingsTableTest, OptionalKeysAppearOnlyOnceSet)
{
    {
        Settings s;
        s.SaveSettings();
    }
    std::string ini = ReadFile(platform::ProfilePath());
    for (const Decl& d : Settings::Declarations())
        if (d.write != Decl::Write::Always) {
            EXPECT_EQ(ini.find(std::string("\n") + d.key + "="), std::string::npos) << Name(d) << "\n" << ini;
        }

    {
        Settings s;
        s.working.upload.region = "eu-central-1";
        s.working.cameraUsername = "viewer";
        s.working.cameraPassword = "cam pass";
        s.SaveSettings();
        s.working.upload.region.clear();
        s.working.cameraPassword.clear();
        s.SaveSettings();
    }
    ini = ReadFile(platform::ProfilePath());
    EXPECT_NE(ini.find("Region=\n"), std::string::npos) << ini;
    Settings again;
    EXPECT_EQ(again.working.upload.region, "");
    EXPECT_EQ(again.working.cameraUsername, "viewer");
    EXPECT_EQ(again.working.cameraPassword, "");
}

// A password typed into the file by hand is read as it is and stored
// encrypted at the next save: the upload password and the camera's alike.
TEST_F(SettingsTableTest, HandTypedPasswordsAreReadAndThenStoredEncrypted)
{
    for (const Decl& d : Settings::Declarations()) {
        const auto* r = std::get_if<Decl::Secret>(&d.rule);
        if (!r)
            continue;
        SCOPED_TRACE(Name(d));
        WriteFile(platform::ProfilePath(), std::string("[") + d.section + "]\n" + d.key + "=typed by hand\n");
        {
            Settings s;
            EXPECT_EQ(r->field(s.working), "typed by hand");
            s.SaveSettings();
        }
        EXPECT_EQ(ReadFile(platform::ProfilePath()).find("typed by hand"), std::string::npos);
        Settings again;
        EXPECT_EQ(r->field(again.working), "typed by hand");
    }
}

} // namespace
