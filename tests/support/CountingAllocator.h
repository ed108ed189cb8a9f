#pragma once

// Counts every heap allocation made through operator new in the whole
// process. Include it in exactly one source file of a program: it replaces
// the global operator new and delete.

#include <atomic>
#include <cstdlib>
#include <new>

namespace testsupport
{

inline std::atomic<long>& heapAllocationCounter()
{
	static std::atomic<long> count(0);
	return count;
}

//! Allocations so far; subtract two readings to count those in between.
inline long heapAllocations()
{
	return heapAllocationCounter().load(std::memory_order_relaxed);
}

} // namespace testsupport

void* operator new(std::size_t size)
{
	testsupport::heapAllocationCounter().fetch_add(1, std::memory_order_relaxed);
	if (void* p = std::malloc(size ? size : 1))
		return p;
	throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
	return operator new(size);
}

// The non-throwing forms too (the standard library's temporary buffers, as
// stable_sort takes, use them): memory from one allocator must go back to it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
	testsupport::heapAllocationCounter().fetch_add(1, std::memory_order_relaxed);
	return std::malloc(size ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
	return operator new(size, tag);
}

// These operators hand out malloc's memory, so free is the matching release;
// the compiler cannot see that pairing through the replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void operator delete(void* p) noexcept
{
	std::free(p);
}

void operator delete[](void* p) noexcept
{
	std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
	std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
	std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
	std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
	std::free(p);
}

#pragma GCC diagnostic pop
