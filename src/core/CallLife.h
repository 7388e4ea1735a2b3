#pragma once
// How long a tool call lives: exactly as long as its caller waits for the
// answer. When the caller goes (its request closed, or it cancelled the call)
// whatever the call still had open is closed without acting.
#include <QString>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class CallLife {
public:
    // How long a question to the CA (an approval) stays open before it
    // closes by itself, unanswered. The engine's time-out for a tool call is
    // longer than this and every other wait of the tools.
    static constexpr int kAnswerMinutes = 10;
    static constexpr double kAnswerSeconds = kAnswerMinutes * 60.0;
    // What the CA is told, and the call answers, when its caller stopped
    // waiting before it acted.
    static inline const QString kStoppedWaiting = QStringLiteral("The agent stopped waiting; nothing was done.");
    // The answer of a question nobody answered within the bound: "The CA did
    // not answer within 10 minutes. Nothing was <what>."
    static QString unanswered(const QString &what);

    // How a question put to the CA for a call ended.
    enum class Asked { Yes, No, Unanswered, Gone };
    // Puts a question to the CA for the call that lives as `life` (none: a
    // caller that never goes). `question` shows the dialog and answers
    // whether the CA approved. The question closes by itself, unanswered,
    // after kAnswerMinutes and when the caller goes; a caller gone before it
    // is asked is never asked. Gone also tells the CA (once) that nothing was
    // done. Runs the question on the main thread; a caller elsewhere waits.
    static Asked ask(const std::shared_ptr<CallLife> &life, const std::function<bool()> &question);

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

    // How the CA is told that this call was dropped before it acted: set by
    // whoever runs the call, where the CA will see it.
    void tellDroppedBy(std::function<void()> tell) { tell_ = std::move(tell); }
    // The call was dropped before it acted: the CA is told, once however many
    // of its parts find it so. Main thread.
    void dropped()
    {
        if (told_)
            return;
        told_ = true;
        if (tell_)
            tell_();
    }

private:
    bool gone_ = false;
    bool told_ = false;
    std::vector<std::function<void()>> waiting_;
    std::function<void()> tell_;
};

// A call's answer, handed over once, with the life of the call it answers.
// Made from a plain callable it belongs to a call whose caller never goes.
template <class... Args>
class CallDone {
public:
    using Fn = std::function<void(Args...)>;

    CallDone() = default;
    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, CallDone> && std::is_invocable_v<F &, Args...>)
    CallDone(F fn) : fn_(std::move(fn))
    {
    }
    CallDone(Fn fn, std::shared_ptr<CallLife> life) : fn_(std::move(fn)), life_(std::move(life)) {}

    void operator()(Args... args) const
    {
        if (fn_)
            fn_(args...);
    }
    explicit operator bool() const { return bool(fn_); }

    // The life of the call, for an answer of another shape to the same call.
    const std::shared_ptr<CallLife> &life() const { return life_; }
    // The caller has gone: nothing more is done for it. Main thread.
    bool gone() const { return life_ && life_->gone(); }
    // Runs fn on the main thread if the caller goes while the call is open.
    void whenGone(std::function<void()> fn) const
    {
        if (life_)
            life_->whenGone(std::move(fn));
    }
    // The call was dropped before it acted: the CA is told once. Main thread.
    void dropped() const
    {
        if (life_)
            life_->dropped();
    }
    // Puts a question to the CA for this call (see CallLife::ask).
    CallLife::Asked ask(const std::function<bool()> &question) const { return CallLife::ask(life_, question); }

private:
    Fn fn_;
    std::shared_ptr<CallLife> life_;
};
