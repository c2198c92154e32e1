#ifndef VEXLOR_INTERFACE_UTILITY_THREAD_H
#define VEXLOR_INTERFACE_UTILITY_THREAD_H

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <vexlor/interface/utility/Condition.h>
#include <vexlor/interface/utility/Lock.h>
#include <vexlor/interface/utility/Mutex.h>
#include <vexlor/interface/utility/Task.h>
#include <vexlor/interface/utility/FailureResult.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace Vexlor {

// A controller's worker: runs one handed-over task at a time. A client calls
// schedule(), later waitForTaskCompletion(); in between the worker belongs to it and
// another client's schedule() waits.
template <typename T>
class Thread {
public:
    using Argument = typename T::Argument;

    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void schedule(Task<T>* pt, const Argument* pContext);
    // The task's result; 0 for a task that threw or was not run.
    int32_t waitForTaskCompletion();

    // Both throw a std::string naming the failing system call's error.
    uint32_t getPriority();
    void setPriority(uint32_t rtprio);

    static void* run(void* pThisThread);

private:
    // Brings a task back to the completed state and wakes the waiting client however
    // the task ended, so that a throwing task never leaves its client waiting.
    class Completion {
    public:
        explicit Completion(Thread& thread) noexcept : thread_(thread) {}
        ~Completion() noexcept;
        Completion(const Completion&) = delete;
        Completion& operator=(const Completion&) = delete;

    private:
        Thread& thread_;
    };

    void execute();
    void runTask();

    Task<T>* pTask_ = nullptr;
    const Argument* pContext_ = nullptr;
    std::unique_ptr<pthread_t> pTid_;
    std::unique_ptr<Condition> pThreadCompletion_;
    bool endThread_ = false;
    std::unique_ptr<Condition> pTaskCompletion_;
    bool endTask_ = true;
    int32_t result_ = 0;  // the worker writes it under the completion mutex
    std::unique_ptr<Mutex> pThreadBusy_;
    // Set by the worker under the hand-over mutex once it runs: the constructor
    // waits for it rather than for a single wake-up, which may be spurious.
    bool started_ = false;
};

template <typename T>
Thread<T>::Thread()
    : pTid_(std::make_unique<pthread_t>()),
      pThreadCompletion_(std::make_unique<Condition>("threadCompletion")),
      pTaskCompletion_(std::make_unique<Condition>("taskCompletion")),
      pThreadBusy_(std::make_unique<Mutex>("threadBusy")) {
    Lock handOver(pThreadCompletion_->mutex());
    const int err = pthread_create(pTid_.get(), nullptr, &Thread::run, this);
    if (err != 0) throw VexlorException(VEXLOR_HERE, err, std::strerror(err));
    while (!started_) pThreadCompletion_->wait();
}

template <typename T>
Thread<T>::~Thread() {
    // The hand-over mutex is free only while the worker waits, so a running task
    // completes before the stop request enters.
    try {
        Lock handOver(pThreadCompletion_->mutex());
        endThread_ = true;
        pThreadCompletion_->signal();
    } catch (...) {
        // The worker tests endThread_ before each wait; the join still ends it.
    }
    pthread_join(*pTid_, nullptr);
}

template <typename T>
void Thread<T>::schedule(Task<T>* pt, const Argument* pContext) {
    pThreadBusy_->lock();  // held until waitForTaskCompletion()
    try {
        Lock handOver(pThreadCompletion_->mutex());
        pContext_ = pContext;
        pTask_ = pt;
        endTask_ = false;
        result_ = 0;
        pThreadCompletion_->signal();
    } catch (...) {
        endTask_ = true;
        pThreadBusy_->unlock();
        throw;
    }
}

template <typename T>
int32_t Thread<T>::waitForTaskCompletion() {
    // Releases the worker for the next client even if the wait fails.
    struct BusyRelease {
        Mutex& busy;
        ~BusyRelease() noexcept { busy.unlock(); }
    } release{*pThreadBusy_};
    Lock completion(pTaskCompletion_->mutex());
    while (!endTask_) pTaskCompletion_->wait();
    return result_;
}

template <typename T>
uint32_t Thread<T>::getPriority() {
    int policy = 0;
    sched_param param{};
    const int err = pthread_getschedparam(*pTid_, &policy, &param);
    if (err != 0) throw std::string("Cannot get dynamically schedparams: ") + std::strerror(err);
    return static_cast<uint32_t>(param.sched_priority);
}

template <typename T>
void Thread<T>::setPriority(uint32_t rtprio) {
    int policy = 0;
    sched_param param{};
    int err = pthread_getschedparam(*pTid_, &policy, &param);
    if (err == 0) {
        param.sched_priority = static_cast<int>(rtprio);
        // The policy of the process, not the worker's own.
        const int processPolicy = sched_getscheduler(0);
        err = processPolicy < 0 ? errno : pthread_setschedparam(*pTid_, processPolicy, &param);
    }
    if (err != 0) throw std::string("Cannot set dynamically schedparams: ") + std::strerror(err);
}

template <typename T>
void* Thread<T>::run(void* pThisThread) {
    // Real-time signals are for the client's threads, never the worker. Blocking
    // valid signal numbers cannot fail.
    sigset_t realTime;
    sigemptyset(&realTime);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&realTime, sig);
    pthread_sigmask(SIG_BLOCK, &realTime, nullptr);
    static_cast<Thread*>(pThisThread)->execute();
    return nullptr;
}

template <typename T>
void Thread<T>::execute() {
    Lock handOver(pThreadCompletion_->mutex());
    started_ = true;
    try {
        pThreadCompletion_->signal();
    } catch (...) {
        // The constructor tests started_ after every wake-up of its own.
    }
    while (!endThread_) {
        try {
            // A task handed over before the worker waited is taken at once.
            if (endTask_) {
                pThreadCompletion_->wait();
                continue;
            }
            runTask();
        } catch (...) {
            // A lock or a wait that failed; the task's own failures are its result.
            failureResult(std::current_exception(), "[Thread::execute]");
        }
    }
    // A task handed over together with the stop request is not run; its client
    // must not wait forever.
    Lock completion(pTaskCompletion_->mutex());
    if (!endTask_) {
        endTask_ = true;
        try {
            pTaskCompletion_->signal();
        } catch (...) {
        }
    }
}

template <typename T>
void Thread<T>::runTask() {
    Lock completion(pTaskCompletion_->mutex());
    if (endTask_) return;
    Completion done(*this);
    result_ = guardedResult([this] { return pTask_->execute(pContext_); }, "[Thread::execute]");
}

template <typename T>
Thread<T>::Completion::~Completion() noexcept {
    thread_.endTask_ = true;
    try {
        thread_.pTaskCompletion_->signal();
    } catch (...) {
        // The client tests endTask_ after each wake-up.
    }
}

}  // namespace Vexlor

#endif
