/*
 * Passes a value between threads through a core that both ends share, created by oneshot(). The
 * sender stores the value and marks itself gone under one lock, then wakes the receiver, which
 * moves the value out or reports why it has none. Each end marks its own side dead when it is
 * released. Both ends are move-only, so a flag per side is enough where the multi-producer channel
 * needs a count of senders.
 */
#pragma once
// A channel for exactly one value. A sender released without sending reads as closed
// on the receiving side; a send after the receiver is gone fails.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "runtime/channel.hpp"

namespace tavrin::runtime {

namespace detail {
template<class T>
struct OneShotCore {
    // Guards the value and both flags; the condition variable signals changes made by the sender's
    // side.
    std::mutex mutex;
    std::condition_variable_any cv;
    // Filled at most once, by send(); emptied when the receiver takes it or goes away.
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
};
} // namespace detail

template<class T>
class OneShotReceiver;

template<class T>
class OneShotSender {
public:
    OneShotSender() = default;
    OneShotSender(OneShotSender&&) noexcept = default;
    // Releasing first makes the receiver of the old channel read closed instead of waiting for a
    // sender that no longer exists.
    OneShotSender& operator=(OneShotSender&& o) noexcept
    {
        release();
        m_core = std::move(o.m_core);
        return *this;
    }
    ~OneShotSender() { release(); }

    // Consumes the sender. False when the receiver is gone or it was sent already.
    bool send(T value)
    {
        if (!m_core)
            return false;
        bool ok;
        {
            std::lock_guard lock(m_core->mutex);
            ok = m_core->receiver_alive && !m_core->value;
            if (ok)
                m_core->value.emplace(std::move(value));
            // Cleared in the same locked section that stores the value, so a waiter can find a
            // value and a dead sender together; wait() therefore tests the value first.
            m_core->sender_alive = false;
        }
        // Must come before the reset: if the receiver has already gone, m_core is the last owner
        // of the condition variable.
        m_core->cv.notify_all();
        m_core.reset();
        return ok;
    }

    // Also true once this sender has sent or been moved from, since both leave m_core null.
    [[nodiscard]] bool is_closed() const
    {
        if (!m_core)
            return true;
        std::lock_guard lock(m_core->mutex);
        return !m_core->receiver_alive;
    }

private:
    template<class U>
    friend std::pair<OneShotSender<U>, OneShotReceiver<U>> oneshot();
    explicit OneShotSender(std::shared_ptr<detail::OneShotCore<T>> c) : m_core(std::move(c)) {}
    void release()
    {
        if (!m_core)
            return;
        {
            std::lock_guard lock(m_core->mutex);
            m_core->sender_alive = false;
        }
        m_core->cv.notify_all();
        m_core.reset();
    }
    std::shared_ptr<detail::OneShotCore<T>> m_core;
};

template<class T>
class OneShotReceiver {
public:
    OneShotReceiver() = default;
    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&& o) noexcept
    {
        release();
        m_core = std::move(o.m_core);
        return *this;
    }
    ~OneShotReceiver() { release(); }

    RecvStatus recv(T& out, std::stop_token stop = {}) { return wait(out, stop, std::nullopt); }
    RecvStatus recv_until(T& out, std::chrono::steady_clock::time_point deadline, std::stop_token stop = {})
    {
        return wait(out, stop, deadline);
    }
    RecvStatus recv_for(T& out, std::chrono::milliseconds d, std::stop_token stop = {})
    {
        return wait(out, stop, std::chrono::steady_clock::now() + d);
    }

private:
    template<class U>
    friend std::pair<OneShotSender<U>, OneShotReceiver<U>> oneshot();
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotCore<T>> c) : m_core(std::move(c)) {}

    // The state is examined again under the lock after the wait, so its result can be ignored. A
    // value that is present wins over a stop request or a passed deadline.
    RecvStatus wait(T& out, std::stop_token stop, std::optional<std::chrono::steady_clock::time_point> deadline)
    {
        if (!m_core)
            return RecvStatus::closed;
        std::unique_lock lock(m_core->mutex);
        auto ready = [&] { return m_core->value.has_value() || !m_core->sender_alive; };
        if (deadline)
            m_core->cv.wait_until(lock, stop, *deadline, ready);
        else
            m_core->cv.wait(lock, stop, ready);
        if (m_core->value) {
            out = std::move(*m_core->value);
            m_core->value.reset();
            m_core->sender_alive = false; // taken: a second recv reads closed
            return RecvStatus::value;
        }
        if (!m_core->sender_alive)
            return RecvStatus::closed;
        // Reached with no value and a live sender; when the stop and the deadline both apply, the
        // stop is reported.
        return stop.stop_requested() ? RecvStatus::stopped : RecvStatus::timed_out;
    }

    void release()
    {
        if (!m_core)
            return;
        auto core = std::move(m_core);
        // Declared before the lock, so an untaken value is destroyed after the unlock and T's
        // destructor does not run under the mutex. `core` comes earlier still, which keeps the
        // mutex alive until the lock lets go.
        std::optional<T> dropped;
        std::lock_guard lock(core->mutex);
        core->receiver_alive = false;
        dropped.swap(core->value);
    }

    std::shared_ptr<detail::OneShotCore<T>> m_core;
};

template<class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot()
{
    auto core = std::make_shared<detail::OneShotCore<T>>();
    return {OneShotSender<T>(core), OneShotReceiver<T>(core)};
}

} // namespace tavrin::runtime
