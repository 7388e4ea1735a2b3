#pragma once
// How long a tool call lives: exactly as long as its caller waits for the
// answer. When the caller goes (its request closed, or it cancelled the call)
// whatever the call still had open is closed without acting.
#include <QJsonObject>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class CallLife {
public:
    // True once the caller has gone. Main thread.
    bool gone() const { return gone_; }
    // Runs fn on the main thread when the caller goes; at once when it has.
    void whenGone(std::function<void()> fn)
    {
        if (gone_) {
            fn();
            return;
        }
        waiting_.push_back(std::move(fn));
    }
    // The caller went: what waits for that runs, once. Main thread.
    void end()
    {
        if (gone_)
            return;
        gone_ = true;
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto &fn : waiting)
            fn();
    }

private:
    bool gone_ = false;
    std::vector<std::function<void()>> waiting_;
};

// A tool's answer, handed over once, with the life of the call it answers.
// Made from a plain callable it belongs to a call whose caller never goes.
class ToolDone {
public:
    using Fn = std::function<void(const QJsonObject &result)>;

    ToolDone() = default;
    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, ToolDone> && std::is_invocable_v<F &, const QJsonObject &>)
    ToolDone(F fn) : fn_(std::move(fn))
    {
    }
    ToolDone(Fn fn, std::shared_ptr<CallLife> life) : fn_(std::move(fn)), life_(std::move(life)) {}

    void operator()(const QJsonObject &result) const
    {
        if (fn_)
            fn_(result);
    }
    explicit operator bool() const { return bool(fn_); }

    // The caller has gone: nothing more is done for it. Main thread.
    bool gone() const { return life_ && life_->gone(); }
    // Runs fn on the main thread if the caller goes while the call is open.
    void whenGone(std::function<void()> fn) const
    {
        if (life_)
            life_->whenGone(std::move(fn));
    }

private:
    Fn fn_;
    std::shared_ptr<CallLife> life_;
};
