// Coroutine tasks of the service loop. A Task is started lazily: nothing runs until it is
// awaited by another task or started as a root by its owner. Every step runs on the service
// thread; a task waiting for a server reply is resumed from the transport pump.
//
// Await a task in a statement or an initialiser (`bool found = co_await Step();`), never
// inside an if or while condition: GCC 12 miscompiles a co_await in a condition whose call
// takes a temporary (the coroutine ends on an invalid instruction or never resumes).
//
// Cancellation is destruction: destroying a root task destroys the frames of every task it
// awaits, innermost last, and the request it waits for can no longer resume it (see
// RequestAwaiter in service/HttpAwait.h). A root owner never destroys a task while it runs
// (it only runs inside the owner's own calls), so no step of old work runs after that.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace qv {

template <class T>
class Task;

namespace task_detail {

struct PromiseBase {
    std::coroutine_handle<> continuation;  // the awaiting task; none for a root
    std::exception_ptr error;
    // Set while the awaiting task runs this one from its own await_suspend: a task that ends
    // there returns to that call, and the awaiting task goes on without suspending.
    bool runInline = false;
    bool endedInline = false;

    std::suspend_always initial_suspend() noexcept { return {}; }

    // At the end of a task run inline, control returns to the awaiter that started it; at
    // the end of a task resumed later (from the transport pump) it passes to the awaiting
    // task. A root just stays suspended until its owner sees it is done.
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
            PromiseBase& promise = self.promise();
            if (promise.runInline) {
                promise.endedInline = true;
                return std::noop_coroutine();
            }
            std::coroutine_handle<> next = promise.continuation;
            return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
    T Take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void Take() {
        if (error) std::rethrow_exception(error);
    }
};

}  // namespace task_detail

template <class T = void>
class [[nodiscard]] Task {
public:
    using promise_type = task_detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() noexcept = default;
    explicit Task(Handle handle) noexcept : m_handle(handle) {}
    Task(Task&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            Reset();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { Reset(); }

    explicit operator bool() const noexcept { return static_cast<bool>(m_handle); }
    bool Done() const noexcept { return !m_handle || m_handle.done(); }

    // Root use: runs the task until its first wait (or its end).
    void Start() {
        if (m_handle && !m_handle.done()) m_handle.resume();
    }
    // Root use, once Done: the result, or the exception the task ended with.
    T Result() { return m_handle.promise().Take(); }
    // Destroys the task and everything it awaits.
    void Reset() noexcept {
        if (m_handle) std::exchange(m_handle, {}).destroy();
    }

    // Awaiting a task starts it; the awaiter resumes with its result when it ends (an empty
    // task ends the awaiting one with an error). A task that ends without waiting for
    // anything does not suspend the awaiting one: a loop of such awaits adds no stack
    // frames, whatever the optimiser makes of the transfers.
    auto operator co_await() && noexcept {
        struct Awaiter {
            Handle handle;
            bool await_ready() noexcept { return !handle || handle.done(); }
            bool await_suspend(std::coroutine_handle<> waiting) {
                promise_type& promise = handle.promise();
                promise.continuation = waiting;
                promise.runInline = true;
                handle.resume();
                promise.runInline = false;
                return !promise.endedInline;
            }
            T await_resume() {
                if (!handle) throw std::logic_error("an empty task was awaited");
                return handle.promise().Take();
            }
        };
        return Awaiter{m_handle};
    }

private:
    Handle m_handle;
};

namespace task_detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

}  // namespace task_detail
}  // namespace qv
