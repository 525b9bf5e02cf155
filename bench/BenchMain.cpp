#include "BenchSupport.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

struct Ratio {
    std::string name, measured, baseline;
    double target;
};
struct Direct {
    std::string name;
    double ratio, target;
};

std::vector<Ratio>& Ratios()
{
    static std::vector<Ratio> r;
    return r;
}
std::vector<Direct>& Directs()
{
    static std::vector<Direct> d;
    return d;
}

// Remembers the best real time per iteration of every benchmark.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    CollectingReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                // The fastest repetition: the one least disturbed by other load.
                auto it = times.find(r.run_name.str());
                double t = r.GetAdjustedRealTime();
                if (it == times.end() || t < it->second)
                    times[r.run_name.str()] = t;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

void AddRatio(const std::string& name, const std::string& measured, const std::string& baseline, double target)
{
    Ratios().push_back({name, measured, baseline, target});
}

void AddDirectRatio(const std::string& name, double ratio, double target)
{
    Directs().push_back({name, ratio, target});
}

} // namespace bench

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    std::printf("\n");
    for (const auto& r : bench::Ratios()) {
        auto m = reporter.times.find(r.measured), b = reporter.times.find(r.baseline);
        if (m == reporter.times.end() || b == reporter.times.end() || b->second <= 0)
            continue;
        std::printf("SUMMARY %s %.2f (target %.2f)\n", r.name.c_str(), m->second / b->second, r.target);
    }
    for (const auto& d : bench::Directs())
        std::printf("SUMMARY %s %.2f (target %.2f)\n", d.name.c_str(), d.ratio, d.target);
    benchmark::Shutdown();
    return 0;
}
