// The settings files' reader fed a file's content. Besides the sanitizers'
// checks: a document read is written back as a file that reads as the same
// document (the program rewrites its settings file this way), and any text
// survives being quoted as a value.
#include "platform/store/IniDocument.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> quoted = platform::IniDocument::Unquote(platform::IniDocument::QuoteIfNeeded(text));
    if (!quoted || *quoted != text)
        std::abort();

    platform::IniDocument doc;
    int badLine = 0;
    if (!doc.Parse(text, &badLine)) {
        if (badLine < 1 || !doc.Empty())
            std::abort();
        return 0;
    }
    const std::string written = doc.Serialize();
    platform::IniDocument again;
    if (!again.Parse(written) || again.Serialize() != written)
        std::abort();
    return 0;
}
