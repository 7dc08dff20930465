// Linked into every program of a ThreadSanitizer build.
//
// Qt starts a QProcess with clone(CLONE_VM | CLONE_VFORK): the child borrows the parent's
// memory until it execs. ThreadSanitizer's handler for clone runs its after-fork code in
// that child, which thereby writes into the parent's own state: the parent is taken for a
// process that forked with threads, its starting thread stops reporting, and so does every
// thread started later. After the first QProcess of a test, no race would be reported.
//
// Here such a clone becomes a fork-like one (the child gets its own copy of the memory),
// which ThreadSanitizer handles as a fork. Qt's child only sets up its descriptors and
// execs, and reports a failure through a pipe: it needs nothing of the shared memory.
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

namespace {
using CloneFunction = int (*)(int (*)(void*), void*, int, void*, pid_t*, void*, pid_t*);
}

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) noexcept {
    // The optional arguments are read whether given or not, as the C library's clone reads
    // its registers; the flags decide which of them the kernel uses.
    va_list rest;
    va_start(rest, arg);
    auto* parent_tid = va_arg(rest, pid_t*);
    auto* tls = va_arg(rest, void*);
    auto* child_tid = va_arg(rest, pid_t*);
    va_end(rest);

    // The next definition is ThreadSanitizer's, which follows the child as a fork.
    static const auto next = reinterpret_cast<CloneFunction>(dlsym(RTLD_NEXT, "clone"));
    if ((flags & CLONE_VM) && !(flags & CLONE_THREAD)) flags &= ~(CLONE_VM | CLONE_VFORK);
    return next(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
