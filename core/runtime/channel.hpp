#pragma once
// Unbounded multi-producer, single-consumer channel. Senders are copyable; the channel
// closes when the last Sender is gone, and a receiver then drains what is queued
// before it sees Closed. send() fails once the Receiver is gone.
// Thread rules: any thread may send; one thread at a time receives.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace tavrin::runtime {

enum class RecvStatus { value, closed, stopped, timed_out };

namespace detail {
template<class T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::deque<T> queue;
    size_t senders = 0;
    bool receiver_alive = true;
    // The receiver sleeps on `cv` and nobody has woken it yet: only then does a send
    // pay for a wake-up (a fast stream sends far more often than the receiver sleeps).
    bool receiver_asleep = false;
};
} // namespace detail

template<class T>
class Receiver;

template<class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& o) : m_core(o.m_core) { attach(); }
    Sender(Sender&& o) noexcept : m_core(std::move(o.m_core)) {}
    Sender& operator=(Sender o) noexcept
    {
        std::swap(m_core, o.m_core);
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone (the value is dropped).
    bool send(T value) const
    {
        if (!m_core)
            return false;
        bool wake;
        {
            std::lock_guard lock(m_core->mutex);
            if (!m_core->receiver_alive)
                return false;
            m_core->queue.push_back(std::move(value));
            wake = std::exchange(m_core->receiver_asleep, false);
        }
        if (wake)
            m_core->cv.notify_all();
        return true;
    }

    // Sends every value in order under one lock, with at most one wake-up; false (and
    // nothing sent) when the receiver is gone. `values` is left empty either way.
    bool send_all(std::vector<T>& values) const
    {
        if (!m_core) {
            values.clear();
            return false;
        }
        bool wake = false;
        {
            std::lock_guard lock(m_core->mutex);
            if (!m_core->receiver_alive) {
                values.clear();
                return false;
            }
            for (auto& v : values)
                m_core->queue.push_back(std::move(v));
            if (!values.empty())
                wake = std::exchange(m_core->receiver_asleep, false);
        }
        values.clear();
        if (wake)
            m_core->cv.notify_all();
        return true;
    }

    [[nodiscard]] bool is_closed() const
    {
        if (!m_core)
            return true;
        std::lock_guard lock(m_core->mutex);
        return !m_core->receiver_alive;
    }

    // Lets go of this sender early (the channel closes if it was the last one).
    void reset() { release(); }

private:
    template<class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : m_core(std::move(core)) { attach(); }

    void attach()
    {
        if (!m_core)
            return;
        std::lock_guard lock(m_core->mutex);
        ++m_core->senders;
    }
    void release()
    {
        if (!m_core)
            return;
        bool last;
        {
            std::lock_guard lock(m_core->mutex);
            last = --m_core->senders == 0;
        }
        if (last)
            m_core->cv.notify_all();
        m_core.reset();
    }

    std::shared_ptr<detail::ChannelCore<T>> m_core;
};

template<class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept
    {
        close();
        m_core = std::move(o.m_core);
        m_local = std::move(o.m_local);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Waits for a value, the close, or the stop request.
    std::optional<T> recv(std::stop_token stop = {})
    {
        T out;
        if (wait(out, stop, std::nullopt) == RecvStatus::value)
            return std::optional<T>(std::move(out));
        return std::nullopt;
    }

    // As recv, also bounded by `deadline`; the status tells why it returned.
    RecvStatus recv_until(T& out, std::chrono::steady_clock::time_point deadline, std::stop_token stop = {})
    {
        return wait(out, stop, deadline);
    }

    RecvStatus recv_for(T& out, std::chrono::milliseconds d, std::stop_token stop = {})
    {
        return wait(out, stop, std::chrono::steady_clock::now() + d);
    }

    // Without waiting: value, closed, or timed_out meaning "nothing yet".
    RecvStatus try_recv(T& out)
    {
        if (take_local(out))
            return RecvStatus::value;
        if (!m_core)
            return RecvStatus::closed;
        std::lock_guard lock(m_core->mutex);
        if (!m_core->queue.empty()) {
            take_queue(out);
            return RecvStatus::value;
        }
        return m_core->senders == 0 ? RecvStatus::closed : RecvStatus::timed_out;
    }

    // Stops accepting values; queued ones are dropped.
    void close()
    {
        if (!m_core)
            return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(m_core->mutex);
            m_core->receiver_alive = false;
            dropped.swap(m_core->queue);
        }
        m_local.clear();
        m_core.reset();
    }

private:
    template<class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : m_core(std::move(core)) {}

    // Values already taken from the shared queue are handed out without the lock.
    bool take_local(T& out)
    {
        if (m_local.empty())
            return false;
        out = std::move(m_local.front());
        m_local.pop_front();
        return true;
    }

    // Under the lock, with the queue not empty: takes all of it (one lock serves a whole
    // burst of sends) and hands out the first.
    void take_queue(T& out)
    {
        m_local.swap(m_core->queue);
        take_local(out);
    }

    RecvStatus wait(T& out, std::stop_token stop, std::optional<std::chrono::steady_clock::time_point> deadline)
    {
        if (take_local(out))
            return RecvStatus::value;
        if (!m_core)
            return RecvStatus::closed;
        std::unique_lock lock(m_core->mutex);
        // Checked under the lock before every sleep, so a send that saw the receiver
        // awake has already put its value where this check finds it.
        auto ready = [&] {
            bool r = !m_core->queue.empty() || m_core->senders == 0;
            m_core->receiver_asleep = !r;
            return r;
        };
        bool woke;
        if (deadline)
            woke = m_core->cv.wait_until(lock, stop, *deadline, ready);
        else
            woke = m_core->cv.wait(lock, stop, ready);
        m_core->receiver_asleep = false;
        if (!m_core->queue.empty()) {
            take_queue(out);
            return RecvStatus::value;
        }
        if (woke && m_core->senders == 0)
            return RecvStatus::closed;
        if (stop.stop_requested())
            return RecvStatus::stopped;
        return RecvStatus::timed_out;
    }

    std::shared_ptr<detail::ChannelCore<T>> m_core;
    std::deque<T> m_local; // taken from the queue, not handed out yet
};

template<class T>
std::pair<Sender<T>, Receiver<T>> channel()
{
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

} // namespace tavrin::runtime
