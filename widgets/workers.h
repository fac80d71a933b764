#pragma once
// Work off the GUI thread, one rule for the whole box: a job runs on a thread
// of its own; what it hands back runs on the GUI thread, and only while its
// receiver still lives; a stop flag tells running jobs that the program ends;
// wait_all() waits for every job at shutdown, before the objects the jobs
// talk to are destroyed. No job is ever detached.
#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace jx {

class Workers {
public:
    Workers() = default;
    // Sets the stop flag and waits for every job.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Starts `job` on a thread of its own. False (and `job` never runs) once
    // stop() was called.
    bool run(std::function<void()> job);

    // Starts `job`; its result goes to `deliver` on the GUI thread, unless
    // `receiver` is gone by then (the result is dropped). Call it on the GUI
    // thread: the receiver is watched from here on.
    template <class R>
    bool run(QObject* receiver, std::function<R()> job, std::function<void(R)> deliver) {
        QPointer<QObject> r(receiver);
        return run([r, job = std::move(job), deliver = std::move(deliver)] {
            post(r, [deliver, result = job()] { deliver(result); });
        });
    }

    // Runs `fn` on the GUI thread while `receiver` lives: at once when the
    // caller is on the GUI thread, else queued, in the order of the posts.
    // Dropped when the receiver is gone (now, or by the time it would run)
    // or no application object exists. The QPointer is made on the GUI
    // thread (where the receiver cannot vanish under it) and may be copied
    // to any thread.
    static void post(const QPointer<QObject>& receiver, std::function<void()> fn);

    // The stop flag: set once the program ends; long jobs look at it and end
    // early. Later run() calls start nothing.
    void stop() { stop_.store(true); }
    bool stopping() const { return stop_.load(); }
    const std::atomic<bool>& stop_flag() const { return stop_; }

    // Waits until no job runs (jobs started meanwhile included). With a
    // timeout, gives false when jobs still run once it has passed.
    bool wait_all(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // True while a job runs.
    bool busy() const;

private:
    struct Job {
        std::thread thread;
        bool done = false;
    };
    void join_done_locked(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Job> jobs_;
    int running_ = 0;
    std::atomic<bool> stop_{false};
};

}  // namespace jx
