#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Ratios against a baseline measured in the same run. A benchmark registers
// its measured run and its baseline under one measure name; after all
// benchmarks ran, BenchMain prints "SUMMARY <name> <ratio> (target <t>)".
namespace bench {

// Declares that measure `name` is the time of benchmark `measured` divided by
// the time of benchmark `baseline` (full Google Benchmark names, e.g.
// "BM_BufferCB/1920/1080"), with the given target ratio.
void AddRatio(const std::string& name, const std::string& measured, const std::string& baseline, double target);

// Adds a measure computed outside Google Benchmark (e.g. by a script).
void AddDirectRatio(const std::string& name, double ratio, double target);

} // namespace bench
