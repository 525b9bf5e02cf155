#include "platform/store/IniDocument.h"

#include <gtest/gtest.h>

namespace {

TEST(IniDocument, AnyTextSurvivesARoundTrip)
{
    const std::string values[] = {"", "plain", " leading", "trailing ", "\"quoted\"", "a\\b", "line\nbreak",
                                  "tab\there", "; not a comment", "# nor this", "x=y=z", "bell\x07", "Ünïcödé 東京"};
    platform::IniDocument doc;
    int i = 0;
    for (const auto& v : values)
        doc.Set("S", "k" + std::to_string(i++), v);
    platform::IniDocument back;
    ASSERT_TRUE(back.Parse(doc.Serialize())) << doc.Serialize();
    i = 0;
    for (const auto& v : values)
        EXPECT_EQ(back.Get("S", "k" + std::to_string(i++)), v);
}

TEST(IniDocument, NamesAreCaseInsensitiveAndKeptAsWritten)
{
    platform::IniDocument doc;
    ASSERT_TRUE(doc.Parse("[Grabber]\r\nJPEG Quality=55\r\n"));
    EXPECT_EQ(doc.Get("grabber", "jpeg quality"), "55");
    doc.Set("GRABBER", "Jpeg Quality", "60");
    EXPECT_EQ(doc.Serialize(), "[Grabber]\nJPEG Quality=60\n");
}

TEST(IniDocument, MalformedTextIsRejectedWhole)
{
    const char* bad[] = {"[Open\nx=1\n", "[S]\nnovalue\n", "[S]\n=1\n", "x=1\n[S]\n", "[S]\nk=\"unterminated\\\"\n",
                         "[S]\nk=\"bad\\q\"\n"};
    for (const char* text : bad) {
        platform::IniDocument doc;
        EXPECT_FALSE(doc.Parse(text)) << text;
        EXPECT_TRUE(doc.Empty());
    }
    platform::IniDocument doc;
    EXPECT_FALSE(doc.Parse("[S]\nk=\xC3\n"));
}

} // namespace
