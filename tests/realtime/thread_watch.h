#pragma once

// Counts, for the calling thread only, every allocation and release of the program and every
// mutex it locks. Include it in exactly one file of a test program: it replaces the C allocator,
// the global operator new and delete and pthread's mutex lock for the whole program.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// Every allocation and release of the program goes through here: the C allocator (which
// JUCE's HeapBlock and MemoryBlock use) and the global operator new and delete on top of it.
// Only the calling thread's own window is watched, so JUCE's message thread and the test's
// set-up never count.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);
void* __libc_memalign (size_t, size_t);
}

namespace
{
struct Watch
{
    bool active = false;
    long allocations = 0, releases = 0;
    size_t largest = 0;
    long budget = -1;             // operator new throws past this many allocations; -1 unlimited
    size_t largestAllowed = 0;    // larger requests fail, as a real limit would; 0 unlimited
    long refused = 0;
    long locks = 0;               // mutexes locked or tried, each a possible wait
};

thread_local Watch watch;

// False when the request must fail.
bool note (size_t size) noexcept
{
    if (! watch.active)
        return true;

    ++watch.allocations;
    watch.largest = std::max (watch.largest, size);
    if (watch.largestAllowed > 0 && size > watch.largestAllowed)
    {
        ++watch.refused;
        return false;
    }
    return true;
}

// The C library's own mutex functions, found on first use (before any window opens).
using MutexFunction = int (*) (pthread_mutex_t*);
std::atomic<MutexFunction> libcMutexLock { nullptr }, libcMutexTrylock { nullptr };

MutexFunction nextMutexLock (std::atomic<MutexFunction>& function, const char* name) noexcept
{
    auto f = function.load (std::memory_order_acquire);
    if (f == nullptr)
    {
        f = reinterpret_cast<MutexFunction> (dlsym (RTLD_NEXT, name));
        function.store (f, std::memory_order_release);
    }
    return f;
}

void noteRelease (void* p) noexcept
{
    if (p != nullptr && watch.active)
        ++watch.releases;
}

void* newMemory (size_t size, size_t alignment = 0)
{
    if (watch.active && watch.budget >= 0 && watch.allocations >= watch.budget)
        throw std::bad_alloc();

    void* p = alignment > alignof (std::max_align_t) ? aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment)
                                                       : malloc (size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

// Watches the calling thread for as long as it lives.
struct Window
{
    explicit Window (long budget = -1, size_t largestAllowed = 0)
    {
        watch = Watch { true, 0, 0, 0, budget, largestAllowed, 0 };
    }
    ~Window() { watch.active = false; }
};
} // namespace

extern "C"
{
void* malloc (size_t n) { return note (n) ? __libc_malloc (n) : nullptr; }
void* calloc (size_t n, size_t size) { return note (n * size) ? __libc_calloc (n, size) : nullptr; }
void* realloc (void* p, size_t n)
{
    if (p != nullptr && n == 0)
        noteRelease (p);
    else if (! note (n))
        return nullptr;
    return __libc_realloc (p, n);
}
void free (void* p) { noteRelease (p); __libc_free (p); }
void* memalign (size_t alignment, size_t n) { return note (n) ? __libc_memalign (alignment, n) : nullptr; }
void* aligned_alloc (size_t alignment, size_t n) { return memalign (alignment, n); }
int posix_memalign (void** result, size_t alignment, size_t n)
{
    *result = memalign (alignment, n);
    return *result != nullptr ? 0 : ENOMEM;
}

int pthread_mutex_lock (pthread_mutex_t* m) noexcept
{
    if (watch.active)
        ++watch.locks;
    return nextMutexLock (libcMutexLock, "pthread_mutex_lock") (m);
}

int pthread_mutex_trylock (pthread_mutex_t* m) noexcept
{
    if (watch.active)
        ++watch.locks;
    return nextMutexLock (libcMutexTrylock, "pthread_mutex_trylock") (m);
}
}

void* operator new (size_t n) { return newMemory (n); }
void* operator new[] (size_t n) { return newMemory (n); }
void* operator new (size_t n, std::align_val_t a) { return newMemory (n, (size_t) a); }
void* operator new[] (size_t n, std::align_val_t a) { return newMemory (n, (size_t) a); }
void* operator new (size_t n, const std::nothrow_t&) noexcept { try { return newMemory (n); } catch (...) { return nullptr; } }
void* operator new[] (size_t n, const std::nothrow_t&) noexcept { try { return newMemory (n); } catch (...) { return nullptr; } }
void* operator new (size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { try { return newMemory (n, (size_t) a); } catch (...) { return nullptr; } }
void* operator new[] (size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { try { return newMemory (n, (size_t) a); } catch (...) { return nullptr; } }
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, size_t) noexcept { free (p); }
void operator delete[] (void* p, size_t) noexcept { free (p); }
void operator delete (void* p, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { free (p); }

