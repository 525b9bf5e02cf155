#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Ratios against a baseline measured in the same run. A benchmark registers
// its measured run and its baseline under one measure name; after all
// benchmarks ran, BenchMain prints its summary line (PrintSummary).
namespace bench {

// Declares that measure `name` is the time of benchmark `measured` divided by
// the time of benchmark `baseline` (full Google Benchmark names, e.g.
// "BM_BufferCB/1920/1080"), with the given target ratio.
void AddRatio(const std::string& name, const std::string& measured, const std::string& baseline, double target);

// Declares that measure `name` is the time per iteration of benchmark
// `measured` itself, in its own unit (a figure with a target of its own, not
// a ratio), e.g. the milliseconds a thread is busy per grab.
void AddFigure(const std::string& name, const std::string& measured, double target);

// Adds a measure computed outside Google Benchmark, with the spread of its
// rounds' ratios (low and high quartiles).
void AddDirectRatio(const std::string& name, double ratio, double low, double high, double target);

// Prints "SUMMARY <name> <ratio> spread <low>-<high> (target <t>)", marked
// when the target lies within the spread.
void PrintSummary(const std::string& name, double ratio, double low, double high, double target);

} // namespace bench
