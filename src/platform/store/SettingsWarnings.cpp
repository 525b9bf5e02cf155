#include "platform/store/SettingsWarnings.h"

#include <cstdio>
#include <deque>
#include <utility>

namespace platform {

namespace {

struct Warnings {
    std::function<void(const std::string&)> sink;
    std::deque<std::string> waiting;

    ~Warnings()
    {
        for (const auto& text : waiting)
            std::fprintf(stderr, "vornetcam: WARNING : %s\n", text.c_str());
    }
};

Warnings& State()
{
    static Warnings w;
    return w;
}

// Settings are loaded once and saved on OK; more than this many waiting
// warnings means nobody is listening, and the oldest go.
constexpr size_t kMaxWaiting = 64;

} // namespace

void ReportSettingsWarning(const std::string& text)
{
    Warnings& w = State();
    if (w.sink) {
        w.sink(text);
        return;
    }
    if (w.waiting.size() >= kMaxWaiting)
        w.waiting.pop_front();
    w.waiting.push_back(text);
}

void SetSettingsWarningSink(std::function<void(const std::string&)> sink)
{
    Warnings& w = State();
    w.sink = std::move(sink);
    while (w.sink && !w.waiting.empty()) {
        std::string text = std::move(w.waiting.front());
        w.waiting.pop_front();
        w.sink(text);
    }
}

} // namespace platform
