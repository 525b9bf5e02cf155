#include "BenchSupport.h"

#include <QApplication>
#include <algorithm>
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
    double ratio, low, high, target;
};

std::vector<Ratio>& Ratios()
{
    static std::vector<Ratio> r;
    return r;
}
struct Figure {
    std::string name, measured;
    double target;
};

std::vector<Figure>& Figures()
{
    static std::vector<Figure> f;
    return f;
}

std::vector<Direct>& Directs()
{
    static std::vector<Direct> d;
    return d;
}

// Keeps every repetition's real time per iteration of every benchmark. The
// repetitions of all benchmarks run in one shuffled order (run-all asks for
// random interleaving), so a burst of other load on the machine hits a
// measure and its baseline alike rather than one of them.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    CollectingReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                // A benchmark whose work runs on other threads too measures
                // the process's CPU time, others the real time.
                const std::string name = r.run_name.str();
                const bool processTime = name.find("/process_time") != std::string::npos;
                times[name][r.repetition_index] = processTime ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::map<int64_t, double>> times;
};

double Quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    const double pos = q * static_cast<double>(v.size() - 1);
    const size_t i = static_cast<size_t>(pos);
    return i + 1 < v.size() ? v[i] + (pos - static_cast<double>(i)) * (v[i + 1] - v[i]) : v[i];
}

// The ratio of the fastest repetitions (the least disturbed by other load),
// with the middle half of the rounds' own ratios as its spread. A line whose
// spread reaches its target says so: its verdict is not settled.
void PrintRatio(const std::string& name, const std::map<int64_t, double>& measured,
                const std::map<int64_t, double>& baseline, double target)
{
    double bestM = 0, bestB = 0;
    std::vector<double> rounds;
    for (const auto& [rep, m] : measured) {
        bestM = bestM > 0 ? std::min(bestM, m) : m;
        if (auto b = baseline.find(rep); b != baseline.end() && b->second > 0)
            rounds.push_back(m / b->second);
    }
    for (const auto& [rep, b] : baseline)
        bestB = bestB > 0 ? std::min(bestB, b) : b;
    if (bestM <= 0 || bestB <= 0 || rounds.empty())
        return;
    PrintSummary(name, bestM / bestB, Quantile(rounds, 0.25), Quantile(rounds, 0.75), target);
}

// The fastest repetition, with the middle half of the repetitions as its
// spread.
void PrintFigure(const std::string& name, const std::map<int64_t, double>& measured, double target)
{
    std::vector<double> all;
    for (const auto& [rep, m] : measured)
        all.push_back(m);
    if (all.empty())
        return;
    PrintSummary(name, *std::min_element(all.begin(), all.end()), Quantile(all, 0.25), Quantile(all, 0.75), target);
}

} // namespace

void PrintSummary(const std::string& name, double ratio, double low, double high, double target)
{
    const bool unsettled = std::min(ratio, low) <= target && target <= std::max(ratio, high);
    std::printf("SUMMARY %s %.2f spread %.2f-%.2f (target %.2f)%s\n", name.c_str(), ratio, low, high, target,
                unsettled ? " spread-wider-than-margin" : "");
}

void AddRatio(const std::string& name, const std::string& measured, const std::string& baseline, double target)
{
    Ratios().push_back({name, measured, baseline, target});
}

void AddFigure(const std::string& name, const std::string& measured, double target)
{
    Figures().push_back({name, measured, target});
}

void AddDirectRatio(const std::string& name, double ratio, double low, double high, double target)
{
    Directs().push_back({name, ratio, low, high, target});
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
        if (m != reporter.times.end() && b != reporter.times.end())
            bench::PrintRatio(r.name, m->second, b->second, r.target);
    }
    for (const auto& f : bench::Figures())
        if (auto m = reporter.times.find(f.measured); m != reporter.times.end())
            bench::PrintFigure(f.name, m->second, f.target);
    for (const auto& d : bench::Directs())
        bench::PrintSummary(d.name, d.ratio, d.low, d.high, d.target);
    benchmark::Shutdown();
    return 0;
}
