// forked_child.h - a test's forked child, judged under valgrind memcheck
// for what it does itself.
//
// A child forked while other threads ran holds a copy of its parent's heap
// in which the blocks of those threads (a std::thread's state, what they
// allocated) are still allocated, and nothing in the child reaches them:
// the threads do not exist there.  The child's leak check at exit would
// report them as lost, though nothing leaked.  So under valgrind a child
// made by forkChild() first takes a silent leak search as its baseline,
// and exitForkedChild() reports only what was lost after it (valgrind's
// added-leak search), then ends without the leak check at exit.  Leaks of
// the child's own, like its memory errors, are still reported and give
// valgrind's error exit status; the parent's leak check is untouched.
// Outside valgrind the requests cost nothing.
#ifndef QXTEST_FORKED_CHILD_H
#define QXTEST_FORKED_CHILD_H

#include <sys/types.h>
#include <unistd.h>

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>
#define QXTEST_HAVE_VALGRIND_H 1
#endif
#endif

namespace qxtest {

// fork(), and in the child the baseline of its leak search.  The leak
// kinds given are those that tools/memcheck.sh counts as errors.
inline pid_t forkChild()
{
    const pid_t pid = fork();
#ifdef QXTEST_HAVE_VALGRIND_H
    if (pid == 0 && RUNNING_ON_VALGRIND) {
        VALGRIND_CLO_CHANGE("--show-leak-kinds=none");
        VALGRIND_CLO_CHANGE("--errors-for-leak-kinds=none");
        VALGRIND_DO_QUICK_LEAK_CHECK;
        VALGRIND_CLO_CHANGE("--show-leak-kinds=definite,indirect,possible");
        VALGRIND_CLO_CHANGE("--errors-for-leak-kinds=definite,indirect,possible");
    }
#endif
    return pid;
}

// Ends a child of forkChild() with status, as _exit does, after reporting
// what it lost since it was forked.
[[noreturn]] inline void exitForkedChild(int status)
{
#ifdef QXTEST_HAVE_VALGRIND_H
    if (RUNNING_ON_VALGRIND) {
        VALGRIND_DO_ADDED_LEAK_CHECK;
        VALGRIND_CLO_CHANGE("--leak-check=no");
    }
#endif
    _exit(status);
}

}  // namespace qxtest

#endif  // QXTEST_FORKED_CHILD_H
