#include "programs/velkit/pool.h"

#include <algorithm>

namespace velkit {

void Pool::run_one(Batch& batch, std::unique_lock<std::mutex>& held)
{
    size_t i = batch.next++;
    if (batch.next == batch.count)
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &batch));
    held.unlock();
    batch.task(batch.work, i); // the library's tasks do not throw
    held.lock();
    if (++batch.done == batch.count)
        changed_.notify_all(); // the batch's owner may return, and must not be waited on
}

void Pool::run(void* host, size_t count, void (*task)(void*, size_t), void* work)
{
    if (count == 0)
        return; // queued, it would stay on after this frame is gone
    Pool& pool = *static_cast<Pool*>(host);
    Batch own{task, work, count};
    std::unique_lock<std::mutex> held(pool.lock_);
    pool.waiting_.push_back(&own);
    pool.changed_.notify_all();
    while (own.done < own.count) {
        if (own.next < own.count)
            pool.run_one(own, held);
        else if (!pool.waiting_.empty())
            pool.run_one(*pool.waiting_.front(), held);
        else
            pool.changed_.wait(held);
    }
}

void Pool::serve(const std::function<void(size_t)>& job)
{
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        if (!waiting_.empty()) {
            run_one(*waiting_.front(), held);
        } else if (started_ < jobs_) {
            size_t n = started_++;
            ++running_;
            held.unlock();
            job(n);
            held.lock();
            if (--running_ == 0 && started_ == jobs_)
                changed_.notify_all();
        } else if (running_ > 0) {
            changed_.wait(held); // blocks may yet come from the jobs running
        } else {
            return;
        }
    }
}

} // namespace velkit
