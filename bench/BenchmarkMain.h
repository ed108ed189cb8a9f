#ifndef LUNADEL_BENCHMARKMAIN_H
#define LUNADEL_BENCHMARKMAIN_H

// The main of our Google Benchmarks: the library's own --help (exit 0), and
// an option it does not know ends the run with exit 2, as with every other
// program of ours, instead of the library's 1.

#include <benchmark/benchmark.h>

#define LUNADEL_BENCHMARK_MAIN()                                          \
	int main(int argc, char** argv)                                   \
	{                                                                 \
		::benchmark::Initialize(&argc, argv);                     \
		if (::benchmark::ReportUnrecognizedArguments(argc, argv)) \
			return 2;                                         \
		::benchmark::RunSpecifiedBenchmarks();                    \
		::benchmark::Shutdown();                                  \
		return 0;                                                 \
	}

#endif
