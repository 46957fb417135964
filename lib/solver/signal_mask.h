// The process's signals go to the program's own threads, whose handlers decide what they do:
// every thread the library starts is started with them blocked (a thread inherits its creator's
// mask). Only the faults a thread causes itself stay open.
#pragma once

#include <signal.h>

class SignalsBlocked {
  public:
    // Blocks every signal but the faults on the calling thread until the object goes.
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
            sigdelset(&all, fault);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

    // The mask the thread had before.
    const sigset_t& saved() const { return saved_; }

  private:
    sigset_t saved_;
};
