#include "toolserver/ActTools.h"
#include "browser/BrowserPane.h"
#include "browser/PageScripts.h"
#include "platform/Dialogs.h"
#include "platform/WebView.h"
#include "toolserver/PaneTool.h"
#include "toolserver/PageTools.h"
#include "toolserver/WorkPaths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <memory>

namespace ActTools {

namespace {

const QString &kNoWindow = PaneTool::NO_WINDOW;
using PaneTool::answer;
using PaneTool::paneOf;

QString stringArg(const QJsonObject &args, const char *key)
{
    const QJsonValue v = args.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

bool boolArg(const QJsonObject &args, const char *key)
{
    const QJsonValue v = args.value(QLatin1String(key));
    return v.isBool() && v.toBool();
}

// The shared part of every acting script: the target by its ref, and the
// tests that judge a control. A control is judged by what the browser will
// do with it and by every name it shows or is given: its text, the values,
// alt texts and SVG titles inside it, its labels, aria-label and title, CSS
// generated content and the text of open shadow roots, with the invisible
// characters (zero-width, soft hyphen, direction marks, joiners) taken out
// and compatibility forms (full-width, mathematical letters) folded before
// matching; text whose direction is overridden is read both ways. A secret field's value never becomes a label. The page
// may shadow a form's own properties with fields named "action" or
// "elements": they are read through the form's own getters.
QString headJS(const QString &ref, const QString &holdKey)
{
    static const QString head = QStringLiteral(R"JS(%1
var OTP=/otp|one.?time|mfa|2fa|\bevc\b|auth.?code|verification.?code|ओटीपी/;
var IRREV=/\b(submit|file return|file now|final submit|confirm filing|proceed to pay|make payment|pay now|pay online|e-?verify|everify|evc|sign with dsc|dsc|freeze|surrender|cancel registration)\b|जमा|दाखिल|भुगतान|सबमिट|पुष्टि|सत्यापित|ચુકવણી|સબમિટ/i;
var FMT=/[\p{Cf}\p{Default_Ignorable_Code_Point}]/gu,KEY=%3,FP=HTMLFormElement.prototype;
function target(){var e=byRef(%2);return e&&visible(e)?e:null;}
function gone(){return refGone(%2);}
function take(){var h=V.held?V.held.get(KEY):null;if(V.held)V.held.delete(KEY);
return h&&h.e.isConnected&&visible(h.e)?h:null;}
function hold(e,out){if(KEY){V.held=V.held||new Map();V.held.set(KEY,{e:e,sends:out});}}
function txt(v){return typeof v==='string'?v:'';}
function meta(e){return ['name','id','placeholder','aria-label','autocomplete'].map(function(a){
return e.getAttribute(a)||'';}).join(' ').toLowerCase();}
function squeeze(s){return txt(s).replace(FMT,'').replace(/\s+/g,' ').trim();}
function own(proto,name,o){var d=Object.getOwnPropertyDescriptor(proto,name);return d&&d.get?d.get.call(o):undefined;}
function ownerOf(e){var f=e.form;return f&&f.localName==='form'?f:null;}
function submitter(e){var t=e.localName;return (t==='button'||t==='input')&&(e.type==='submit'||e.type==='image');}
function generated(e,pseudo){var c='';try{c=getComputedStyle(e,pseudo).content;}catch(x){}
if(!c||c==='none'||c==='normal')return '';var out='';
c.replace(/"((?:[^"\\]|\\[\s\S])*)"|'((?:[^'\\]|\\[\s\S])*)'|attr\(\s*([^\s)]+)\s*\)/g,function(m,a,b,n){
out+=n?attr(e,n):(a!==undefined?a:b).replace(/\\([\s\S])/g,'$1');return m;});return out;}
function unseen(e){var names=[],flat=[],count=0,flipped=false;
function walk(x,shadow,self){if(++count>3000)return;
if(x.nodeType===3){flat.push(x.data);if(shadow)names.push(x.data);if(/[\u202E\u202D]/.test(x.data))flipped=true;return;}
if(x.nodeType===11){for(var c=x.firstChild;c;c=c.nextSibling)walk(c,true,false);return;}
if(x.nodeType!==1)return;var t=x.localName;
if(t==='script'||t==='style'||t==='template'||t==='noscript')return;
if(t==='img'||t==='area'||(t==='input'&&x.type==='image'))names.push(attr(x,'alt'));
if(t==='title'&&x.namespaceURI==='http://www.w3.org/2000/svg'){names.push(x.textContent);return;}
if(!self)names.push(attr(x,'aria-label'),attr(x,'title'));
try{var st=getComputedStyle(x);if(/override/.test(st.unicodeBidi))flipped=true;}catch(z){}
var before=generated(x,'::before'),after=generated(x,'::after');names.push(before);flat.push(before);
if(x.shadowRoot)walk(x.shadowRoot,true,false);
for(var c=x.firstChild;c;c=c.nextSibling)walk(c,shadow,false);
names.push(after);flat.push(after);}
walk(e,false,true);return {names:names,flat:flat.join(''),flipped:flipped};}
function nameOf(e){var u=unseen(e);
var label=squeeze([txt(e.innerText),secret(e)?'':txt(e.value),attr(e,'aria-label'),attr(e,'title')].join(' '));
var more=[labelsOf(e)].concat(u.names);
for(var i=0;i<more.length;i++){var p=squeeze(more[i]);if(p&&label.indexOf(p)<0)label=squeeze(label+' '+p);}
var hay=(label+' '+squeeze(u.flat)).normalize('NFKC');
if(u.flipped)hay+=' '+Array.from(hay).reverse().join('');if(!label)label=squeeze(u.flat);return {label:red(label),hay:hay};}
function classify(e){var tag=e.localName,type=attr(e,'type').toLowerCase(),n=nameOf(e);
if((tag==='input'||tag==='textarea')&&OTP.test(meta(e)))return 'otp|'+n.label;
if(IRREV.test(n.hay))return 'confirm|'+n.label;
if(submitter(e)&&!n.label&&(type==='submit'||type==='image'||ownerOf(e)))return 'confirm|(unlabelled submit control)';
return 'free|'+n.label;}
function asks(v){return v.indexOf('confirm|')===0?v.slice(8):null;}
function formControls(f){var all=Array.prototype.slice.call(own(FP,'elements',f)||[]);
var images=document.querySelectorAll('input');for(var i=0;i<images.length;i++)
if(images[i].type==='image'&&ownerOf(images[i])===f)all.push(images[i]);return all;}
function fieldName(e){var picks=[labelsOf(e),attr(e,'aria-label'),attr(e,'placeholder'),attr(e,'title'),attr(e,'name'),attr(e,'id')];
for(var i=0;i<picks.length;i++){var p=squeeze(picks[i]);if(p)return red(p);}return '';}
function shown(){var out=controls(),roots=[document];while(roots.length){var all=roots.pop().querySelectorAll('*');
for(var i=0;i<all.length;i++){var r=all[i].shadowRoot;if(!r)continue;roots.push(r);var cs=r.querySelectorAll(CONTROLS);
for(var j=0;j<cs.length;j++)if(visible(cs[j]))out.push(cs[j]);}}return out;}
function gate(e,enter){if(OTP.test(meta(e)))return 'otp|';if(!enter)return 'free|';
var f=ownerOf(e)||(e.closest?e.closest('form'):null);
if(f){var bs=formControls(f);for(var i=0;i<bs.length;i++){var b=bs[i],t=b.localName;
if(t!=='button'&&!(t==='input'&&/^(submit|image|button)$/.test(b.type)))continue;
var l=asks(classify(b));if(l!==null)return 'confirm|'+l;}return 'free|';}
var cs=shown();for(var i=0;i<cs.length;i++){if(cs[i]===e)continue;var l=asks(classify(cs[i]));
if(l!==null)return 'page|'+JSON.stringify([fieldName(e),l]);}
return 'free|';}
function entries(f){var out=[];try{new FormData(f).forEach(function(v,k){
out.push([k,typeof v==='string'?v:['file',v.name,v.size,v.type,v.lastModified].join(':')]);});}catch(x){return 'unreadable';}
return out;}
function sends(e){var f=ownerOf(e),t=e.localName,s={kind:t+':'+txt(e.type)};
if(t==='a'||t==='area'){s.href=txt(e.href);s.target=txt(e.target);s.download=e.hasAttribute('download')?attr(e,'download'):null;}
if(f){s.data=entries(f);s.action=own(FP,'action',f);s.method=own(FP,'method',f);s.target=own(FP,'target',f);
s.enctype=own(FP,'enctype',f);if(submitter(e)){s.name=attr(e,'name');s.value=txt(e.value);
s.formaction=e.hasAttribute('formaction')?e.formAction:null;s.formmethod=e.hasAttribute('formmethod')?e.formMethod:null;
s.formtarget=e.hasAttribute('formtarget')?e.formTarget:null;s.formenctype=e.hasAttribute('formenctype')?e.formEnctype:null;}}
return {form:f,text:JSON.stringify(s)};}
function entered(e){var f=ownerOf(e),bs=f?formControls(f).filter(submitter):[];return sends(bs[0]||e);}
function sameSent(a,b){return !!a&&!!b&&a.form===b.form&&a.text===b.text;}
)JS");
    return head.arg(pageHelpersJS(), jsQuote(ref), jsQuote(holdKey));
}

QString wrap(const QString &ref, const QString &body, const QString &holdKey = QString())
{
    return QStringLiteral("(function(){") + headJS(ref, holdKey) + body + QStringLiteral("})()");
}

// The click: only on the very control that was judged (held in the isolated
// world since, out of the page's reach), and only while it is still in the
// page, visible and judged the same way. After the CA was asked, also only
// while its click would send what it would have sent then ("moved").
QString clickJS(const QString &holdKey, const QString &seen, bool asked)
{
    return wrap(QString(),
                QStringLiteral("var h=take();if(!h||classify(h.e)!==%1)return 'changed';"
                               "if(%2&&!sameSent(h.sends,sends(h.e)))return 'moved';"
                               "h.e.scrollIntoView({block:'center'});h.e.click();return 'clicked';")
                    .arg(jsQuote(seen), asked ? QStringLiteral("true") : QStringLiteral("false")),
                holdKey);
}

// Typing: into the very field that was judged, judged again the same way,
// never a password field; the value goes through the element's own setter
// so form libraries see it. After the CA was asked about Enter, only while
// the form would send what it would have sent then ("moved").
QString typeJS(const QString &holdKey, const QString &text, bool enter, const QString &seen, bool asked)
{
    return wrap(QString(), QStringLiteral(
                         "var h=take(),e=h&&h.e;if(!e||gate(e,%3)!==%2)return 'changed';"
                         "if(%4&&!sameSent(h.sends,entered(e)))return 'moved';"
                         "if(secret(e)&&V.pw.has(e))return 'password';"
                         "e.scrollIntoView({block:'center'});e.focus();"
                         "var d=Object.getOwnPropertyDescriptor(e.constructor.prototype,'value');"
                         "if(d&&d.set)d.set.call(e,%1);else e.value=%1;"
                         "e.dispatchEvent(new Event('input',{bubbles:true}));"
                         "e.dispatchEvent(new Event('change',{bubbles:true}));"
                         "if(%3)e.dispatchEvent(new KeyboardEvent('keydown',{key:'Enter',keyCode:13,which:13,bubbles:true}));"
                         "return 'typed';")
                         .arg(jsQuote(text), jsQuote(seen), enter ? QStringLiteral("true") : QStringLiteral("false"),
                              asked ? QStringLiteral("true") : QStringLiteral("false")),
                holdKey);
}

QString selectJS(const QString &ref, const QString &value)
{
    return wrap(ref, QStringLiteral(
                         "var e=target();if(!e)return gone();if(e.tagName!=='SELECT')return 'gone';var want=%1.toLowerCase();"
                         "var o=Array.prototype.slice.call(e.options);var w=null;"
                         "for(var i=0;i<o.length&&!w;i++)if(o[i].value.toLowerCase()===want||"
                         "o[i].text.trim().toLowerCase()===want)w=o[i];"
                         "for(var i=0;i<o.length&&!w;i++)if(o[i].text.toLowerCase().indexOf(want)>=0)w=o[i];"
                         "if(!w)return 'options: '+o.slice(0,30).map(function(x){return x.text.trim();}).join(' | ');"
                         "e.value=w.value;e.dispatchEvent(new Event('change',{bubbles:true}));"
                         "return 'selected '+w.text.trim();")
                         .arg(jsQuote(value)));
}

// The OTP box: the first visible input whose names say it takes a one-time code.
const QString kOtpBox = QStringLiteral(
    "function box(){var all=document.querySelectorAll('input');for(var i=0;i<all.length;i++){var e=all[i];"
    "var r=e.getBoundingClientRect();if(!(r.width>0&&r.height>0))continue;"
    "var m=['name','id','placeholder','aria-label','autocomplete'].map(function(a){return e.getAttribute(a)||'';}).join('');"
    "if(/otp|one.?time|mfa|2fa|evc|auth.?code|verification.?code|ओटीपी/i.test(m))return e;}return null;}");

QString otpFocusJS()
{
    return QStringLiteral("(function(){") + kOtpBox +
           QStringLiteral("var e=box();if(!e)return 'no_field';e.scrollIntoView({block:'center'});e.focus();"
                          "return 'focused';})()");
}

QString otpLengthJS()
{
    return QStringLiteral("(function(){") + kOtpBox +
           QStringLiteral("var e=box();if(!e)return 'gone';return String(e.value.trim().length);})()");
}

struct Verdict {
    QString kind;
    QString label;
};

// Split at the first "|" only, empty parts dropped; no parts at all is "free".
Verdict verdictOf(const QString &outcome)
{
    const qsizetype bar = outcome.indexOf(QLatin1Char('|'));
    QStringList parts = bar < 0 ? QStringList{outcome} : QStringList{outcome.left(bar), outcome.mid(bar + 1)};
    parts.removeAll(QString());
    return {parts.value(0, QStringLiteral("free")), parts.value(1)};
}

// The CA's approval; without the hook, nothing is approved. False when the
// step must not happen, the call then answered: `refused` when the CA said
// no; when nobody answered within the bound, that nothing was `what`
// ("clicked"); and when the caller stopped waiting meanwhile the question is
// taken back and the CA told so.
bool approved(BrowserPane &pane, const QString &title, const BrowserMCP::Done &done, const QString &refused,
              const QString &what)
{
    const QUrl url = pane.web()->url();
    const QString detail = url.isEmpty() ? QString() : url.toString();
    return Tool::approved(
        BrowserMCP::textAnswer(done),
        [&] { return BrowserMCP::onConfirm && BrowserMCP::onConfirm(title, detail); }, refused, true, what);
}

QString goneText(const QString &ref)
{
    return QStringLiteral("Ref ") + ref + QStringLiteral(" is gone. Call browser_read again.");
}

// A script found the ref unknown to the page shown ("stale|" and its
// address): read on another page load, or never given.
bool stale(const QString &outcome)
{
    return outcome.startsWith(QLatin1String("stale|"));
}

QString staleText(const QPointer<BrowserPane> &p, const QString &ref, const QString &outcome)
{
    const std::optional<QString> elsewhere = p ? p->refReadElsewhere(ref, outcome.mid(6)) : std::nullopt;
    return elsewhere.value_or(goneText(ref));
}

// The control judged before the CA was asked no longer stands as judged:
// nothing was done to the page.
QString changedText(const QString &what)
{
    return QStringLiteral("The page changed since that control was read, so nothing was ") + what +
           QStringLiteral(". Call browser_read and look again.");
}

// One judged control, held under its own key in the isolated world of the
// tab where it was judged. The act takes it from there; whichever way the
// tool ends instead (a decline, a refusal, a failed look, another tab shown,
// a tab or pane closed, a caller gone), the last copy of the hold lets it go.
// The letting go runs from the event loop: the last copy may go while the
// web view itself is being torn down.
class Hold {
public:
    explicit Hold(BrowserTab *tab)
        : key(QUuid::createUuid().toString(QUuid::WithoutBraces)), view_(tab ? tab->web() : nullptr)
    {
    }
    ~Hold()
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [view = view_, key = key] {
                if (view)
                    view->evaluate(QStringLiteral("(function(){var V=window.__veltoSecrets;"
                                                  "if(V&&V.held)V.held.delete(%1);})()")
                                       .arg(jsQuote(key)));
            },
            Qt::QueuedConnection);
    }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

    const QString key;

private:
    QPointer<WebView> view_;
};
using HoldPtr = std::shared_ptr<const Hold>;

HoldPtr holdIn(BrowserPane &pane)
{
    return std::make_shared<const Hold>(pane.activeTab());
}

// Settles, then answers lead, a blank line and the brief page.
void settleWith(BrowserPane &pane, double seconds, const QString &lead, const BrowserMCP::Done &done)
{
    PageTools::settle(pane, seconds, false, done,
                      [lead](const QString &page) { return lead + QStringLiteral("\n\n") + page; });
}

void pollOtp(QPointer<BrowserPane> pane, QPointer<BrowserTab> tab, int tries, BrowserMCP::Done done);

// The pane closed while a script ran: the tool answers so.
bool paneGone(const QPointer<BrowserPane> &p, const BrowserMCP::Done &done)
{
    if (p)
        return false;
    done(answer(kNoWindow, true));
    return true;
}

// The first look at a control, before the CA is asked anything: a script
// error, a ref that names nothing, or a closed pane end the tool here.
bool judgementFailed(const QString &seen, const QString &ref, const QPointer<BrowserPane> &p,
                     const BrowserMCP::Done &done)
{
    if (seen.startsWith(QLatin1String("ERROR:"))) {
        done(answer(QStringLiteral("Could not read ") + ref + QStringLiteral(": ") + seen +
                        QStringLiteral(". Call browser_read again."),
                    true));
        return true;
    }
    if (seen == QLatin1String("gone")) {
        done(answer(goneText(ref), true));
        return true;
    }
    if (stale(seen)) {
        done(answer(staleText(p, ref, seen), true));
        return true;
    }
    return paneGone(p, done);
}

} // namespace

QString classifyJS(const QString &ref, const QString &holdKey)
{
    return wrap(ref,
                QStringLiteral("var e=target();if(!e)return gone();var v=classify(e);"
                               "hold(e,asks(v)!==null?sends(e):null);return v;"),
                holdKey);
}

QString gateJS(const QString &ref, bool enter, const QString &holdKey)
{
    return wrap(ref, QStringLiteral("var e=target();if(!e)return gone();var v=gate(e,%1);"
                                    "hold(e,asks(v)!==null?entered(e):null);return v;")
                         .arg(enter ? QStringLiteral("true") : QStringLiteral("false")),
                holdKey);
}

void click(QObject &obj, const QJsonObject &args, const BrowserMCP::Done &done)
{
    BrowserPane *pane = paneOf(obj, done);
    if (!pane)
        return;
    const QString ref = stringArg(args, "ref");
    QPointer<BrowserPane> p(pane);
    const HoldPtr hold = holdIn(*pane);
    pane->evalJS(classifyJS(ref, hold->key), [p, ref, hold, done](const QString &seen) {
        if (judgementFailed(seen, ref, p, done))
            return;
        const Verdict v = verdictOf(seen);
        if (v.kind == QLatin1String("otp")) {
            done(answer(QStringLiteral("That is the OTP box. Call portal_otp instead — Velto brings the window "
                                       "forward and the CA types the code themselves. You never handle it."),
                        true));
            return;
        }
        const bool confirm = v.kind == QLatin1String("confirm");
        if (confirm && !approved(*p, QStringLiteral("Click “") + v.label + QStringLiteral("”?"), done,
                                 QStringLiteral("The CA did not approve “") + v.label +
                                     QStringLiteral("”. Stop here, say plainly what you were about to do and what "
                                                    "you still need, and wait for them."),
                                 QStringLiteral("clicked")))
            return;
        if (paneGone(p, done))
            return;
        p->evalJS(clickJS(hold->key, seen, confirm),
                  [p, ref, hold, label = v.label, confirm, done](const QString &outcome) {
            if (outcome == QLatin1String("changed")) {
                done(answer(changedText(QStringLiteral("clicked")), true));
                return;
            }
            if (outcome == QLatin1String("moved")) {
                done(answer(QStringLiteral("The page changed what this button sends since the CA was asked, so "
                                           "nothing was clicked. Call browser_read and look again."),
                            true));
                return;
            }
            if (outcome != QLatin1String("clicked")) {
                done(answer(QStringLiteral("Could not click ") + ref + QStringLiteral(": ") + outcome +
                                QStringLiteral(". Call browser_read again."),
                            true));
                return;
            }
            if (paneGone(p, done))
                return;
            settleWith(*p, confirm ? 2.6 : 1.6,
                       QStringLiteral("Clicked ") + ref + QStringLiteral(" (") + label + QStringLiteral(")"), done);
        });
    });
}

void type(QObject &obj, const QJsonObject &args, const BrowserMCP::Done &done)
{
    BrowserPane *pane = paneOf(obj, done);
    if (!pane)
        return;
    const QString ref = stringArg(args, "ref");
    const QString text = stringArg(args, "text");
    const bool enter = boolArg(args, "press_enter");
    QPointer<BrowserPane> p(pane);
    const HoldPtr hold = holdIn(*pane);
    pane->evalJS(gateJS(ref, enter, hold->key), [p, ref, hold, text, enter, done](const QString &seen) {
        if (judgementFailed(seen, ref, p, done))
            return;
        const Verdict v = verdictOf(seen);
        if (v.kind == QLatin1String("otp")) {
            done(answer(QStringLiteral("That is an OTP box — call portal_otp. Velto brings the window forward and "
                                       "the CA types the code. Never put a code in here yourself."),
                        true));
            return;
        }
        // Enter in a form asks about the control it would submit; Enter in
        // a field in no form asks when the page shows any control that would
        // be asked about, since the page may send it on that key.
        QString question, asked = v.label;
        if (v.kind == QLatin1String("confirm")) {
            question = QStringLiteral("Press Enter — this submits “") + v.label + QStringLiteral("”?");
        } else if (v.kind == QLatin1String("page")) {
            const QJsonArray names = QJsonDocument::fromJson(v.label.toUtf8()).array();
            const QString field = names.at(0).toString();
            asked = names.at(1).toString();
            question = QStringLiteral("Press Enter in ") + (field.isEmpty() ? ref : field) +
                       QStringLiteral("? This page has ") + asked + QStringLiteral("; Enter may send it.");
        }
        if (!question.isEmpty() &&
            !approved(*p, question, done,
                      QStringLiteral("The CA did not approve submitting “") + asked +
                          QStringLiteral("”. The text was not typed. Say what you were about to do and wait."),
                      QStringLiteral("typed")))
            return;
        if (paneGone(p, done))
            return;
        const bool formAsked = v.kind == QLatin1String("confirm");
        p->evalJS(typeJS(hold->key, text, enter, seen, formAsked), [p, ref, hold, enter, done](const QString &outcome) {
            if (outcome.startsWith(QLatin1String("ERROR:"))) {
                done(answer(QStringLiteral("Could not type into ") + ref + QStringLiteral(": ") + outcome +
                                QStringLiteral(". Call browser_read again."),
                            true));
                return;
            }
            if (outcome == QLatin1String("changed")) {
                done(answer(changedText(QStringLiteral("typed")), true));
                return;
            }
            if (outcome == QLatin1String("moved")) {
                done(answer(QStringLiteral("The page changed what Enter sends since the CA was asked, so nothing was "
                                           "typed. Call browser_read and look again."),
                            true));
                return;
            }
            if (outcome == QLatin1String("password")) {
                done(answer(QStringLiteral("Refused: that is a password field. Use portal_sign_in — Velto types "
                                           "the saved password itself."),
                            true));
                return;
            }
            if (paneGone(p, done))
                return;
            settleWith(*p, enter ? 1.8 : 0.5, QStringLiteral("Typed into ") + ref, done);
        });
    });
}

void select(QObject &obj, const QJsonObject &args, const BrowserMCP::Done &done)
{
    BrowserPane *pane = paneOf(obj, done);
    if (!pane)
        return;
    const QString ref = stringArg(args, "ref");
    QPointer<BrowserPane> p(pane);
    pane->evalJS(selectJS(ref, stringArg(args, "value")), [p, ref, done](const QString &outcome) {
        if (outcome.startsWith(QLatin1String("ERROR:"))) {
            done(answer(QStringLiteral("Could not use ") + ref + QStringLiteral(": ") + outcome +
                            QStringLiteral(". Call browser_read again."),
                        true));
            return;
        }
        if (stale(outcome)) {
            done(answer(staleText(p, ref, outcome), true));
            return;
        }
        if (outcome == QLatin1String("gone")) {
            done(answer(QStringLiteral("Ref ") + ref + QStringLiteral(" is not a dropdown. Call browser_read again."),
                        true));
            return;
        }
        if (paneGone(p, done))
            return;
        settleWith(*p, 1.0, outcome, done);
    });
}

namespace {

// A whole decimal number (optional sign) of at least 4.
bool codeEntered(const QString &outcome)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    if (!number.match(outcome).hasMatch())
        return false;
    return !outcome.startsWith(QLatin1Char('-')) && outcome.toDouble() >= 4;
}

void pollOtp(QPointer<BrowserPane> pane, QPointer<BrowserTab> tab, int tries, BrowserMCP::Done done)
{
    // The wait ends when the caller stops waiting: a code typed later goes
    // into a page nobody reads for it.
    if (done.gone()) {
        done.dropped();
        return;
    }
    // The tab where the box was found is the one watched, whichever is shown.
    auto handle = [pane, tab, tries, done](const QString &outcome) {
        if (done.gone()) {
            done.dropped();
            return;
        }
        if (!pane) {
            done(answer(kNoWindow, true));
            return;
        }
        if (codeEntered(outcome)) {
            settleWith(*pane, 0.6, QStringLiteral("The CA entered the code. Carry on."), done);
        } else if (outcome == QLatin1String("gone")) {
            settleWith(*pane, 0.4, QStringLiteral("The OTP box is gone — the page probably moved on."), done);
        } else if (tries >= 75) {
            done(answer(QStringLiteral("Waited 2.5 minutes and the OTP box is still empty. Tell the CA what is "
                                       "waiting for them, then call portal_otp again."),
                        true));
        } else {
            PageTools::delay(2.0, [pane, tab, tries, done] { pollOtp(pane, tab, tries + 1, done); });
        }
    };
    if (!tab) {
        // The tab was closed: its box went with it.
        handle(QStringLiteral("gone"));
        return;
    }
    tab->web()->evaluate(otpLengthJS(), [handle](const WebView::ScriptResult &r) { handle(scriptOutcome(r)); });
}

} // namespace

void otp(QObject &obj, const QJsonObject &, const BrowserMCP::Done &done)
{
    BrowserPane *pane = paneOf(obj, done);
    if (!pane)
        return;
    if (QWidget *window = pane->window()) {
        window->raise();
        window->activateWindow();
    }
    QPointer<BrowserPane> p(pane);
    QPointer<BrowserTab> tab(pane->activeTab());
    pane->evalJS(otpFocusJS(), [p, tab, done](const QString &outcome) {
        if (outcome != QLatin1String("focused") || !tab) {
            done(answer(QStringLiteral("No OTP box is visible on this page. Call browser_read and look again — the "
                                       "portal may not have sent the code yet."),
                        true));
            return;
        }
        pollOtp(p, tab, 0, done);
    });
}

void upload(QObject &obj, const QJsonObject &args, const BrowserMCP::Done &done)
{
    BrowserPane *pane = paneOf(obj, done);
    if (!pane)
        return;
    const QString ref = stringArg(args, "ref");
    const QString path = stringArg(args, "path");
    if (ref.isEmpty() || path.isEmpty()) {
        done(answer(QStringLiteral("ref and path are required."), true));
        return;
    }
    const QString root = WorkPaths::root();
    const QString file = WorkPaths::resolved(WorkPaths::standard(path, root));
    if (!WorkPaths::inside(file, root) && file != root) {
        done(answer(QStringLiteral("Refused: ") + file +
                        QStringLiteral(" is outside the clients folder. Only files in the workspace can be uploaded."),
                    true));
        return;
    }
    const QFileInfo info(file);
    if (!info.exists()) {
        done(answer(QStringLiteral("No file at ") + file + QStringLiteral("."), true));
        return;
    }
    // Only a regular file: a folder, a device or a pipe is never handed to a page.
    if (!info.isFile()) {
        done(answer(QStringLiteral("Refused: ") + file + QStringLiteral(" is not a regular file."), true));
        return;
    }
    QPointer<BrowserPane> p(pane);
    const QString name = info.fileName();
    pane->upload(ref, file, [p, ref, name, done](const QString &outcome) {
        if (outcome == QLatin1String("clicked")) {
            if (paneGone(p, done))
                return;
            settleWith(*p, 2.4,
                       QStringLiteral("Attached ") + name + QStringLiteral(" to ") + ref +
                           QStringLiteral(". Check the page shows it before moving on."),
                       done);
        } else if (outcome == QLatin1String("not_file")) {
            done(answer(QStringLiteral("Ref ") + ref +
                            QStringLiteral(" is not a file input. Call browser_read and pick the upload control."),
                        true));
        } else if (outcome == QLatin1String("gone")) {
            done(answer(goneText(ref), true));
        } else if (stale(outcome)) {
            done(answer(staleText(p, ref, outcome), true));
        } else {
            done(answer(QStringLiteral("Could not attach the file (") + outcome + QStringLiteral(")."), true));
        }
    });
}

} // namespace ActTools
