// SPDX-License-Identifier: GPL-3.0-or-later
// The floors the tool's commands are measured against: the least any program
// doing the same work must do, with nothing of ours in it. Work is shared out
// among as many workers as the CPUs this process may run on; a single
// operand that is a folder is walked (regular files only, by the type its
// entries give: no call per file), several operands are taken as files,
// without a look at any of them first.
//
//   floor read PATH...   every file read once, one thread per CPU, each with
//                        its own page-aligned buffer: one open, one read and
//                        one close per file
//   floor procs PATH...  the same in one process per CPU, which do not wait on
//                        one another at a shared address space's lock
//   floor map PATH...    the same files each mapped once and one byte of each
//                        page read, one process per CPU: one open, fstat,
//                        mmap, munmap and close per file, and the faults that
//                        map its pages
//   floor copy PATH...   no files at all: as many bytes as the files hold
//                        copied from memory into a page-aligned buffer, 256
//                        KiB at a time, one thread per CPU, from a source
//                        far larger than the caches: the memory's own speed;
//                        prints the nanoseconds the copies took
//   floor load FILE      one read of FILE into a fresh page-aligned buffer;
//                        prints the nanoseconds it took
//   floor save FILE      a durable write of FILE's size: a temporary file
//                        beside it, written, fsync, renamed over FILE, then
//                        the folder fsync
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kBuffer = 256 * 1024 + kPage; // an image and the read that finds its end

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "floor: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

void Walk(const std::string& folder, std::vector<std::string>& files) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        Die(folder);
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        std::string path = folder + "/" + entry->d_name;
        if (entry->d_type == DT_DIR)
            folders.push_back(std::move(path));
        else if (entry->d_type == DT_REG)
            files.push_back(std::move(path));
    }
    ::closedir(dir);
    for (const std::string& sub : folders)
        Walk(sub, files);
}

long long ReadAll(int fd, char* buffer, std::size_t size) {
    long long total = 0;
    for (ssize_t n; (n = ::read(fd, buffer, size)) != 0; total += n)
        if (n < 0)
            return -1;
    return total;
}

std::vector<std::string> List(int count, char** paths) {
    std::vector<std::string> files;
    struct stat st;
    if (count == 1 && ::stat(paths[0], &st) == 0 && S_ISDIR(st.st_mode)) {
        Walk(paths[0], files);
        return files;
    }
    for (int i = 0; i < count; ++i)
        files.emplace_back(paths[i]);
    return files;
}

std::size_t Cpus() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// One open, one read (two for a file that fills the buffer) and one close.
void ReadOne(const std::string& file, char* buffer) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Die(file);
    // A regular file that returns less than asked has ended: one read.
    const ssize_t n = ::read(fd, buffer, kBuffer);
    if (n < 0 || (static_cast<std::size_t>(n) == kBuffer && ReadAll(fd, buffer, kBuffer) < 0))
        Die(file);
    ::close(fd);
}

// work() on one thread per CPU (this one among them) or in one process per
// CPU; the next index to take is shared in memory all of them see.
template <typename Work> int Share(std::size_t count, bool processes, Work work) {
    const std::size_t workers = std::min(Cpus(), std::max<std::size_t>(count, 1));
    void* shared = ::mmap(nullptr, sizeof(std::atomic<std::size_t>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        Die("mmap");
    auto* next = new (shared) std::atomic<std::size_t>(0);
    if (!processes) {
        std::vector<std::thread> pool;
        for (std::size_t t = 1; t < workers; ++t)
            pool.emplace_back([&] { work(*next); });
        work(*next);
        for (std::thread& thread : pool)
            thread.join();
        return 0;
    }
    std::vector<pid_t> pids;
    for (std::size_t w = 0; w < workers; ++w) {
        const pid_t pid = ::fork();
        if (pid < 0)
            Die("fork");
        if (pid == 0) {
            work(*next);
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    int failed = 0;
    for (pid_t pid : pids) {
        int status = 0;
        if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = 2;
    }
    return failed;
}

int Read(int count, char** paths, bool processes) {
    const std::vector<std::string> files = List(count, paths);
    return Share(files.size(), processes, [&](std::atomic<std::size_t>& next) {
        char* buffer = static_cast<char*>(std::aligned_alloc(kPage, kBuffer));
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
            ReadOne(files[i], buffer);
        std::free(buffer);
    });
}

int Map(int count, char** paths) {
    const std::vector<std::string> files = List(count, paths);
    return Share(files.size(), true, [&](std::atomic<std::size_t>& next) {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            if (fd < 0 || ::fstat(fd, &st) != 0)
                Die(files[i]);
            const std::size_t size = std::min<std::size_t>(st.st_size, kBuffer - kPage);
            if (size > 0) {
                void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
                if (map == MAP_FAILED)
                    Die(files[i]);
                for (std::size_t at = 0; at < size; at += kPage)
                    (void)static_cast<const volatile unsigned char*>(map)[at];
                ::munmap(map, size);
            }
            ::close(fd);
        }
    });
}

long long Now() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int Copy(int count, char** paths) {
    std::uint64_t total = 0;
    for (const std::string& file : List(count, paths)) {
        struct stat st;
        if (::stat(file.c_str(), &st) != 0)
            Die(file);
        total += static_cast<std::uint64_t>(st.st_size);
    }
    constexpr std::size_t kChunk = 256 * 1024, kSource = std::size_t(1) << 30;
    auto* source = static_cast<char*>(std::aligned_alloc(kPage, kSource));
    if (!source)
        Die("memory");
    std::memset(source, 'Q', kSource);
    const std::uint64_t chunks = (total + kChunk - 1) / kChunk;
    std::atomic<std::uint64_t> next{0};
    const long long start = Now();
    auto work = [&] {
        char* buffer = static_cast<char*>(std::aligned_alloc(kPage, kChunk));
        for (std::uint64_t i; (i = next.fetch_add(1)) < chunks;) {
            std::memcpy(buffer, source + (i * kChunk) % kSource, kChunk);
            asm volatile("" : : "r"(buffer) : "memory"); // the copy is the point
        }
        std::free(buffer);
    };
    const std::size_t cores = Cpus();
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < cores; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& thread : pool)
        thread.join();
    std::printf("%lld\n", Now() - start);
    std::free(source);
    return 0;
}

int Load(const char* path) {
    const long long start = Now();
    char* buffer = static_cast<char*>(std::aligned_alloc(kPage, kBuffer));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Die(path);
    const ssize_t n = ::read(fd, buffer, kBuffer);
    ::close(fd);
    const long long took = Now() - start;
    if (n <= 0)
        Die(path);
    std::printf("%lld\n", took);
    std::free(buffer);
    return 0;
}

int Save(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        Die(path);
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    std::vector<char> bytes(size, 'Q');
    const std::string temp = path + ".floor";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        Die(temp);
    if (::write(fd, bytes.data(), size) != static_cast<ssize_t>(size) || ::fsync(fd) != 0 ||
        ::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0)
        Die(temp);
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0)
        Die(folder);
    ::close(dir);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "read")
        return Read(argc - 2, argv + 2, false);
    if (mode == "procs")
        return Read(argc - 2, argv + 2, true);
    if (mode == "map")
        return Map(argc - 2, argv + 2);
    if (mode == "copy")
        return Copy(argc - 2, argv + 2);
    if (mode == "load" && argc == 3)
        return Load(argv[2]);
    if (mode == "save" && argc == 3)
        return Save(argv[2]);
    std::fprintf(stderr, "usage: floor read PATH... | floor procs PATH... | floor map PATH... | floor copy PATH... | floor load FILE | floor save FILE\n");
    return 2;
}
