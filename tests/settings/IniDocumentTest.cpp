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

// What the program writes back from a file it read, it reads again: a
// section whose name is blank by hand ("[ ]", "[\r]") is written as "[]".
TEST(IniDocument, WrittenBackFileReadsAgain)
{
    for (const char* text : {"[ ]\nk=1\n[S]\nv=2\n", "[\r\r]\r\nk=1\n", "[]\nk=1\n"}) {
        platform::IniDocument doc;
        ASSERT_TRUE(doc.Parse(text)) << text;
        const std::string written = doc.Serialize();
        platform::IniDocument back;
        ASSERT_TRUE(back.Parse(written)) << written;
        EXPECT_EQ(back.Serialize(), written);
        EXPECT_EQ(back.Get("", "k"), "1");
    }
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
    int badLine = 0;
    EXPECT_FALSE(doc.Parse("; ok\n[S]\nk=1\nnovalue\nk=2\n", &badLine));
    EXPECT_EQ(badLine, 4);
    EXPECT_FALSE(doc.Parse(std::string("[S]\nk=a\0b\n", 10), &badLine));
    EXPECT_EQ(badLine, 2);
}

// A file saved by a Latin-1 editor: each name or value that is not UTF-8 is
// read as Latin-1; UTF-8 ones beside it stay as they are.
TEST(IniDocument, ValuesThatAreNotUtf8AreReadAsLatin1)
{
    platform::IniDocument doc;
    ASSERT_TRUE(doc.Parse("[Caption]\nText=Caf\xE9 \xAB" "chez nous\xBB\nOther=Caf\xC3\xA9\nLone=\xC3\n"
                          "Quoted=\"\xE9t\xE9\"\n[Gr\xFC\xDF]\nk=1\n"));
    EXPECT_EQ(doc.Get("Caption", "Text"), "Café «chez nous»");
    EXPECT_EQ(doc.Get("Caption", "Other"), "Café");
    EXPECT_EQ(doc.Get("Caption", "Lone"), "Ã");
    EXPECT_EQ(doc.Get("Caption", "Quoted"), "été");
    EXPECT_EQ(doc.Get("Grüß", "k"), "1");
}

} // namespace
