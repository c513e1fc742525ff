// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/ProcessPool.h"

#include "base/File.h"
#include "tools/ToolError.h"
#include "archive/engine/WorkPool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#if defined(__GLIBC__)
#include <sys/single_threaded.h>
#endif
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#ifdef __linux__
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

namespace {

// What a worker sends for every index it worked: this header, then the
// text's bytes and the error's.
struct Record {
    std::uint64_t index;
    std::uint64_t textSize;
    std::uint64_t errorSize;
};

// What every worker and this process share.
struct Shared {
    std::atomic<std::size_t> next{0};    // the next index to take
    std::atomic<std::size_t> taken{0};   // the indexes below it are handed over
    std::atomic<std::size_t> held{0};    // bytes of later indexes the tool holds
    std::atomic<std::uint32_t> moved{0}; // a futex word: taken or held moved
    std::atomic<std::uint32_t> waiting{0};
};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

constexpr std::size_t kFlushAt = 64 * 1024;

// How far workers may run ahead of the index handed over last: always a few
// indexes each, up to the whole window while the results that wait for
// their turn hold less than kHeldAtMost.
constexpr std::size_t kAheadEach = 4;
constexpr std::size_t kWindow = 16384;
constexpr std::size_t kHeldAtMost = 4 << 20;

void Wait(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
#ifdef __linux__
    // Shared between processes: not FUTEX_PRIVATE_FLAG.
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, seen, nullptr,
              nullptr, 0);
#else
    (void)word;
    (void)seen;
    ::usleep(100);
#endif
}

void WakeAll(std::atomic<std::uint32_t>& word) {
#ifdef __linux__
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr,
              nullptr, 0);
#else
    (void)word;
#endif
}

// A fork without the C library's fork handlers, while this process has never
// had a thread: they lock every allocator arena and stdio's list around the
// fork and unlock them after, and each of those writes copies a page the new
// worker shares, in this process, at every fork (five faults a worker, 2-8%
// of find at 200 images). With no other thread nothing can hold those locks.
pid_t ForkWorker() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    if (__libc_single_threaded)
        return ::_Fork();
#endif
    return ::fork();
}

// Writes all of data, or ends the worker: nobody is left to read it.
void SendAll(int fd, std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            RetryOnSignal([&] { return ::write(fd, data.data() + done, data.size() - done); });
        if (n <= 0)
            ::_exit(3);
        done += static_cast<std::size_t>(n);
    }
    data.clear();
}

[[noreturn]] void RunWorker(Shared& shared, std::size_t count, std::size_t ahead,
                            std::size_t flushEvery, const CProcessPool::Work& work, int out,
                            pid_t parent, bool startedAsBatch) {
#ifdef __linux__
    // A tool killed outright takes its workers with it, also one killed
    // before this worker could ask to follow it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() != parent)
        ::_exit(3);
#else
    (void)parent;
#endif
    // Started as batch work (see Run), it works as the tool would: batch
    // work woken when its read is in waits for the running task's time slice
    // to end, which on a busy machine holds up every cold read.
    const sched_param param{};
    if (startedAsBatch)
        ::sched_setscheduler(0, SCHED_OTHER, &param);
    std::string batch, text, error;
    std::size_t records = 0;
    try {
        for (std::size_t i; (i = shared.next.fetch_add(1)) < count;) {
            // Too far ahead: what is held goes out first, as the index the
            // tool waits for may be among it.
            auto tooFar = [&] {
                const std::size_t taken = shared.taken.load();
                return i >= taken + kWindow ||
                       (i >= taken + ahead && shared.held.load() >= kHeldAtMost);
            };
            while (tooFar()) {
                SendAll(out, batch);
                records = 0;
                shared.waiting.fetch_add(1);
                const std::uint32_t seen = shared.moved.load();
                if (tooFar())
                    Wait(shared.moved, seen);
                shared.waiting.fetch_sub(1);
            }
            text.clear();
            error.clear();
            work(i, text, error);
            const Record record{i, text.size(), error.size()};
            batch.append(reinterpret_cast<const char*>(&record), sizeof record);
            batch += text;
            batch += error;
            if (batch.size() >= kFlushAt || ++records >= flushEvery) {
                SendAll(out, batch);
                records = 0;
            }
        }
        SendAll(out, batch);
    } catch (...) {
        ::_exit(3);
    }
    // No exit handlers or stdio flushes: they belong to the parent.
    ::_exit(0);
}

// The results of the window's indexes that came before their turn.
class CReorder {
public:
    CReorder(std::size_t window, const CProcessPool::Take& take) : m_Slots(window), m_Take(take) {}

    std::size_t Next() const noexcept { return m_Next; }
    std::size_t Held() const noexcept { return m_Held; }

    // Hands over this result, or keeps it until the ones before it came.
    void Put(std::size_t index, std::string_view text, std::string_view error) {
        if (index < m_Next || index >= m_Next + m_Slots.size())
            throw CToolError("a worker sent a broken result");
        if (index != m_Next) {
            Slot& slot = m_Slots[index % m_Slots.size()];
            slot.text.assign(text);
            slot.error.assign(error);
            slot.full = true;
            m_Held += text.size() + error.size();
            return;
        }
        m_Take(m_Next++, text, error);
        for (Slot* slot; (slot = &m_Slots[m_Next % m_Slots.size()])->full;) {
            slot->full = false;
            m_Held -= slot->text.size() + slot->error.size();
            m_Take(m_Next++, slot->text, slot->error);
            // What was held is given back, so held bytes are what is in use.
            std::string().swap(slot->text);
            std::string().swap(slot->error);
        }
    }

private:
    struct Slot {
        std::string text, error;
        bool full = false;
    };
    std::vector<Slot> m_Slots;
    const CProcessPool::Take& m_Take;
    std::size_t m_Next = 0;
    std::size_t m_Held = 0;
};

// Takes the whole records at the start of data in; returns the bytes used.
std::size_t Unpack(std::string_view data, CReorder& reorder) {
    std::size_t at = 0;
    while (data.size() - at >= sizeof(Record)) {
        Record record;
        std::memcpy(&record, data.data() + at, sizeof record);
        const std::size_t rest = data.size() - at - sizeof record;
        if (record.textSize > rest || record.errorSize > rest - record.textSize)
            break;
        const std::string_view text = data.substr(at + sizeof record, record.textSize);
        const std::string_view error =
            data.substr(at + sizeof record + record.textSize, record.errorSize);
        reorder.Put(record.index, text, error);
        at += sizeof record + record.textSize + record.errorSize;
    }
    return at;
}

std::string EndOf(int status) {
    if (WIFSIGNALED(status))
        return "a worker process ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
               ::strsignal(WTERMSIG(status)) + ")";
    return "a worker process failed";
}

} // namespace

void CProcessPool::Run(std::size_t count, std::size_t workers, const Work& work, const Take& take) {
    // In memory every worker shares.
    void* memory = workers > 1 && count > 1
                       ? ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                                MAP_SHARED | MAP_ANONYMOUS, -1, 0)
                       : MAP_FAILED;
    std::string text, error;
    auto here = [&](std::size_t from) {
        for (std::size_t i = from; i < count; ++i) {
            text.clear();
            error.clear();
            work(i, text, error);
            take(i, text, error);
        }
    };
    if (memory == MAP_FAILED)
        return here(0);
    Shared& shared = *new (memory) Shared;
    struct Unmap {
        void* memory;
        ~Unmap() { ::munmap(memory, sizeof(Shared)); }
    } unmap{memory};

    // Results come in batches of up to 64 files (or 64 KiB): fewer wake-ups
    // of this process, which shares the CPUs with the workers; one that is
    // held back sends what it has first.
    const std::size_t ahead = kAheadEach * workers, flushEvery = 64;
    std::fflush(nullptr); // nothing buffered is written twice
    struct Worker {
        int pipe;
        pid_t pid;
        std::string data; // received, not yet whole records
    };
    std::vector<Worker> pool;
    pool.reserve(workers);
    const pid_t self = ::getpid();
    // While it starts them, a worker that has just started does not take
    // this process's CPU from it (it would, for its first time slice, and
    // the rest would wait that long to be started): they start as batch
    // work, which does not preempt on waking, and each goes back to this
    // process's policy once it runs, as this process does once they have all
    // started.
    sched_param param{};
    const bool batch = ::sched_getscheduler(0) == SCHED_OTHER &&
                       ::sched_setscheduler(0, SCHED_BATCH, &param) == 0;
    for (std::size_t w = 0; w < workers; ++w) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            break;
        const pid_t pid = ForkWorker();
        if (pid == 0) {
            for (const Worker& other : pool)
                ::close(other.pipe);
            ::close(ends[0]);
            RunWorker(shared, count, ahead, flushEvery, work, ends[1], self, batch);
        }
        ::close(ends[1]);
        if (pid < 0) {
            ::close(ends[0]);
            break;
        }
        pool.push_back({ends[0], pid, {}});
    }

    if (batch)
        ::sched_setscheduler(0, SCHED_OTHER, &param);

    CReorder reorder(std::min(kWindow, count), take);
    std::string failure;
    std::vector<pollfd> open;
    for (const Worker& worker : pool)
        open.push_back({worker.pipe, POLLIN, 0});
    std::vector<char> chunk(kFlushAt);
    try {
        while (!open.empty()) {
            if (RetryOnSignal([&] { return ::poll(open.data(), open.size(), -1); }) < 0)
                throw CToolError(std::string("cannot wait for the workers: ") +
                                 std::strerror(errno));
            for (std::size_t k = open.size(); k-- > 0;) {
                if (open[k].revents == 0)
                    continue;
                Worker& worker = *std::find_if(pool.begin(), pool.end(), [&](const Worker& w) {
                    return w.pipe == open[k].fd;
                });
                const ssize_t n =
                    RetryOnSignal([&] { return ::read(worker.pipe, chunk.data(), chunk.size()); });
                if (n > 0) {
                    const std::size_t before = reorder.Next();
                    const std::string_view got(chunk.data(), static_cast<std::size_t>(n));
                    if (worker.data.empty()) {
                        const std::size_t used = Unpack(got, reorder);
                        worker.data.assign(got.substr(used));
                    } else {
                        worker.data += got;
                        worker.data.erase(0, Unpack(worker.data, reorder));
                    }
                    if (reorder.Next() != before || reorder.Held() != shared.held.load()) {
                        shared.taken.store(reorder.Next());
                        shared.held.store(reorder.Held());
                        shared.moved.fetch_add(1);
                        if (shared.waiting.load() != 0)
                            WakeAll(shared.moved);
                    }
                    continue;
                }
                // The end of a worker: it is gone, or it sent what it had.
                ::close(worker.pipe);
                worker.pipe = -1;
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
                int status = 0;
                const pid_t pid = std::exchange(worker.pid, -1);
                if (RetryOnSignal([&] { return ::waitpid(pid, &status, 0); }) < 0 ||
                    !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    throw CToolError(EndOf(status));
                if (!worker.data.empty())
                    throw CToolError("a worker sent a broken result");
            }
        }
    } catch (const CToolError& e) {
        failure = e.what();
    } catch (...) {
        for (Worker& worker : pool)
            if (worker.pid > 0)
                ::kill(worker.pid, SIGKILL);
        for (Worker& worker : pool)
            if (worker.pid > 0)
                ::waitpid(worker.pid, nullptr, 0);
        throw;
    }
    for (Worker& worker : pool) {
        if (worker.pipe >= 0)
            ::close(worker.pipe);
        if (worker.pid > 0) {
            ::kill(worker.pid, SIGKILL);
            ::waitpid(worker.pid, nullptr, 0);
        }
    }
    if (!failure.empty())
        throw CToolError(failure + "; not every file was read");
    // The indexes no worker took (none could start) are worked here.
    if (reorder.Next() != std::min(shared.next.load(), count))
        throw CToolError("a worker sent a broken result; not every file was read");
    here(reorder.Next());
}
