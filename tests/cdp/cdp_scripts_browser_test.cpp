/*
 * Runs the scripts that read, click and write form fields in a real browser page and checks what
 * the page holds afterwards. Each test opens a fixture page, which gives it a fresh tab and a
 * connected client, then goes through the client or CdpBrowserSender. Results are checked twice
 * over: by the status the call reports, and by a separate expression evaluated in the page. The
 * cases cover kinds of field, append and overwrite, selectors and values full of special
 * characters, framework-bound models, and a tab that moved to another origin.
 */
#include "cdp/cdp_browser_sender.h"
#include "cdp/cdp_client.h"
#include "chromium_harness.h"
#include "platform/ordered_json.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using namespace std::chrono_literals;

// Real headless Chromium on the hand-written fixture pages.
class CdpScriptsBrowserTest : public ::testing::Test {
protected:
    // No tab or client exists yet, since tests choose their page through open(). A failed
    // assertion here keeps the test body from running.
    void SetUp() override
    {
        QString error;
        harness = test::ChromiumHarness::instance(&error);
        ASSERT_NE(harness, nullptr) << error.toStdString();
        ASSERT_TRUE(server.listen());
    }
    // The client is null when a test stopped before open(). It is disconnected first, while the
    // tab it is attached to still exists.
    void TearDown() override
    {
        if (client) {
            client->disconnect();
        }
        tab.reset();
        test::endPendingWork();
    }

    // Loads a page in a new tab and returns a client connected to it, also kept in the member used
    // by js() and write(). It checks with EXPECT because ASSERT cannot be used in a function that
    // returns a value. A test that calls it repeatedly disconnects the previous client first, as
    // the loops below do.
    std::shared_ptr<CdpClient> open(const QString& page, const QString& host = QStringLiteral("127.0.0.1"))
    {
        tab = std::make_unique<test::ScopedTab>(*harness, server.url(page, host));
        EXPECT_TRUE(tab->isOpen());
        CdpClientOptions options;
        options.port = harness->port();
        // Both delays are set to zero so that the many table rows do not add up waiting time.
        options.verifyDelay = 0ms;
        options.retryDelay = 0ms;
        auto connected = CdpClient::create(options);
        const QString address = host + QStringLiteral(":%1/%2").arg(server.port()).arg(page);
        EXPECT_TRUE(test::await(connected->connectToTab(address)));
        // The page's own scripts have run once the document is complete.
        EXPECT_TRUE(test::waitForPage(*connected));
        client = connected;
        return connected;
    }

    // Evaluates an expression and returns it as text. An error comes back in angle brackets
    // instead of ending the test, so a failing comparison prints the reason, and waitUntil
    // conditions can simply try again.
    QString js(const QString& expression)
    {
        const CdpResult result = test::await(client->evaluate(expression));
        return result ? json::textOf(*result) : QStringLiteral("<") + result.error() + QLatin1Char('>');
    }

    // Writes without verification and returns one status per key. If the whole call fails, it
    // records the failure and returns an empty map, so status checks that follow compare against
    // an empty string.
    QMap<QString, QString> write(const CdpTargets& targets, CDPWriteMode mode)
    {
        auto statuses = test::await(CdpBrowserSender::setFields(client, targets, mode));
        EXPECT_TRUE(statuses.has_value()) << (statuses ? "" : statuses.error().toStdString());
        return statuses.value_or(QMap<QString, QString>{});
    }

    test::ChromiumHarness* harness = nullptr;
    test::FixtureServer server;
    std::unique_ptr<test::ScopedTab> tab;
    std::shared_ptr<CdpClient> client;
};

TEST_F(CdpScriptsBrowserTest, ReadsFieldsByKindAndCleansThem)
{
    open(QStringLiteral("fields.html"));
    // Eight ways to name a field, read in a single call, so the bad entries also show that they do
    // not spoil the good ones. A selector may be a plain string, or an object that adds a stable
    // selector.
    json::Object selectors{
        {QStringLiteral("input"), "#input-filled"},
        {QStringLiteral("textarea"), "#textarea-filled"},
        {QStringLiteral("spaced"), "#spaced"},
        {QStringLiteral("editable"), "#ce-filled"},
        {QStringLiteral("missing"), "#nothing"},
        {QStringLiteral("framed"), "#framed"},
        {QStringLiteral("invalid"), "["},
        {QStringLiteral("stable"), json::Object{{QStringLiteral("selector"), "#nothing"}, {QStringLiteral("stableSelector"), "#input-filled"}}},
    };
    const auto values = test::await(client->getFields(selectors));
    ASSERT_TRUE(values.has_value()) << values.error().toStdString();
    EXPECT_EQ(values->value(QStringLiteral("input")), QStringLiteral("Alt"));
    EXPECT_EQ(values->value(QStringLiteral("textarea")), QStringLiteral("Alt"));
    // Reading tidies white space: words end up one space apart, while the blank line between
    // paragraphs survives.
    EXPECT_EQ(values->value(QStringLiteral("spaced")), QStringLiteral("eins zwei\n\ndrei"));
    // The element's markup is "Zeile 1<br>Zeile &amp; 2". Its plain text decodes the entity, and
    // the line break leaves no character behind, so the two lines run together.
    EXPECT_EQ(values->value(QStringLiteral("editable")), QStringLiteral("Zeile 1Zeile & 2"));
    EXPECT_EQ(values->value(QStringLiteral("missing")), std::nullopt);
    // The #framed selector is answered like one without a match; writing to it in a later test
    // reports NOT FOUND as well.
    EXPECT_EQ(values->value(QStringLiteral("framed")), std::nullopt);
    // An invalid selector is reported as the field's value, not as a failure of the call. Callers
    // have to filter this text out, as isCdpReadValue does.
    EXPECT_EQ(values->value(QStringLiteral("invalid")), QStringLiteral("ERROR: Invalid selector"));
    // The main selector matches nothing here, so the value comes from the stable selector, which
    // points at the filled input.
    EXPECT_EQ(values->value(QStringLiteral("stable")), QStringLiteral("Alt"));
}

TEST_F(CdpScriptsBrowserTest, ClicksTabLinksByExactLabel)
{
    open(QStringLiteral("libreosteo.html"));
    // The value is taken without checking for an error, here and below: a click that finds no
    // target still has to be a successful call that answers false.
    EXPECT_EQ(test::await(client->clickElement(QStringLiteral("text:History"))).value(), true);
    EXPECT_EQ(js(QStringLiteral("document.querySelector('.tab-pane.active textarea').getAttribute('ng-model')")),
              QStringLiteral("patient.surgical_history"));
    // A label must match as a whole; "Histor" is just the beginning of "History" and clicks
    // nothing.
    EXPECT_EQ(test::await(client->clickElement(QStringLiteral("text:Histor"))).value(), false);
    EXPECT_EQ(test::await(client->clickElement(QStringLiteral("#nothing"))).value(), false);
    EXPECT_EQ(test::await(client->clickElement(QStringLiteral("["))).value(), false);
    // The quotes and the line feed must reach the page as part of the label. If they broke the
    // script, the call would report an error instead of false.
    EXPECT_EQ(test::await(client->clickElement(QStringLiteral("text:It's \"Examination\"\n"))).value(), false);
    // Without the "text:" prefix the string is used as a CSS selector.
    EXPECT_EQ(test::await(client->clickElement(QStringLiteral("#edit"))).value(), true);
}

TEST_F(CdpScriptsBrowserTest, WritesEachKindInEachMode)
{
    // Each row pairs a status with the content left behind, so a refusal also has to leave the
    // field as it was. Appending to "Alt" gives "Alt", a blank line and "Neu"; an empty field gets
    // no separator. Editable elements take the new text as a div of their own, set off by an empty
    // div when there was content. Check boxes, radio buttons, passwords, files, buttons and the
    // like are refused in the modes tried.
    const struct {
        const char* selector;
        CDPWriteMode mode;
        const char* status;
        // Yields a string in each row: check states and counts go through String(), and the radio
        // row joins value and state into "linksfalse". The #framed row reads a constant, because
        // there is no element to read.
        const char* read;  // expression read back afterwards
        const char* expected;
    } cases[] = {
        {"#textarea-empty", CDPWriteMode::append, "SUCCESS (append)", "document.querySelector('#textarea-empty').value", "Neu"},
        {"#textarea-filled", CDPWriteMode::append, "SUCCESS (append)", "document.querySelector('#textarea-filled').value", "Alt\n\nNeu"},
        {"#textarea-filled", CDPWriteMode::overwrite, "SUCCESS (overwrite)", "document.querySelector('#textarea-filled').value", "Neu"},
        {"#input-empty", CDPWriteMode::append, "SUCCESS (append)", "document.querySelector('#input-empty').value", "Neu"},
        {"#input-filled", CDPWriteMode::overwrite, "SUCCESS (overwrite)", "document.querySelector('#input-filled').value", "Neu"},
        {"#ce-empty", CDPWriteMode::append, "SUCCESS (editable-text textnode append)", "document.querySelector('#ce-empty').innerHTML",
         "<div>Neu</div>"},
        {"#ce-filled", CDPWriteMode::append, "SUCCESS (editable-text textnode append)",
         "document.querySelector('#ce-filled').innerHTML", "Zeile 1<br>Zeile &amp; 2<div><br></div><div>Neu</div>"},
        {"#ce-filled", CDPWriteMode::overwrite, "SUCCESS (editable-text textnode overwrite)",
         "document.querySelector('#ce-filled').innerHTML", "<div>Neu</div>"},
        {"#disabled", CDPWriteMode::append, "READONLY", "document.querySelector('#disabled').value", "Bleibt"},
        {"#readonly", CDPWriteMode::overwrite, "READONLY", "document.querySelector('#readonly').value", "Fest"},
        {"#check", CDPWriteMode::append, "NOT_EDITABLE", "String(document.querySelector('#check').checked)", "false"},
        {"#hidden", CDPWriteMode::append, "NOT_EDITABLE", "document.querySelector('#hidden').value", "h"},
        {"#password", CDPWriteMode::overwrite, "NOT_EDITABLE", "document.querySelector('#password').value", "geheim"},
        {"#radio", CDPWriteMode::overwrite, "NOT_EDITABLE", "document.querySelector('#radio').value + String(document.querySelector('#radio').checked)", "linksfalse"},
        {"#file", CDPWriteMode::append, "NOT_EDITABLE", "String(document.querySelector('#file').files.length)", "0"},
        {"#button", CDPWriteMode::append, "NOT_EDITABLE", "document.querySelector('#button').value", "Knopf"},
        {"#range", CDPWriteMode::overwrite, "NOT_EDITABLE", "document.querySelector('#range').value", "3"},
        {"#color", CDPWriteMode::overwrite, "NOT_EDITABLE", "document.querySelector('#color').value", "#336699"},
        {"#plain", CDPWriteMode::append, "NOT_EDITABLE", "document.querySelector('#plain').textContent", "Nur Text"},
        {"#react", CDPWriteMode::append, "SUCCESS (append)", "window.reactState.value", "Neu"},
        {"#framed", CDPWriteMode::append, "NOT FOUND", "'-'", "-"},
    };
    for (const auto& c : cases) {
        // The page is loaded anew for each row, because several rows use the same field and expect
        // its initial content.
        open(QStringLiteral("fields.html"));
        // The value has spaces at both ends and the expected contents do not, so the write has to
        // trim it.
        const auto statuses = write({{QStringLiteral("field"), CdpFieldTarget{QString::fromUtf8(c.selector), QStringLiteral("  Neu ")}}}, c.mode);
        EXPECT_EQ(statuses.value(QStringLiteral("field")), QString::fromUtf8(c.status)) << c.selector;
        EXPECT_EQ(js(QString::fromUtf8(c.read)), QString::fromUtf8(c.expected)) << c.selector;
        // Disconnects before the next round replaces both the tab and the client member.
        client->disconnect();
    }
}

// Every write is read back over a call of its own and must hold exactly what was meant: one-line
// inputs keep the texts apart, editable elements keep their own markup, and no text is taken as
// markup or script.
TEST_F(CdpScriptsBrowserTest, FilledFieldsHoldExactlyWhatWasMeant)
{
    // Gathers characters that could end a string or a script early: both kinds of quotes,
    // backslashes, a closing script tag and the U+2028 line separator. The embedded script would
    // set a marker on window, which each row checks for.
    const QString hostile = QStringLiteral("\"Zitat\" 'einfach' \\Pfad\\ </script><script>window.__pwned=1</script> "
                                           "a\u2028b Größe Übelkeit ß\nZweite Zeile");
    // The expected form for one-line fields, where the single line feed becomes a space and all
    // else stays as it is.
    QString flat = hostile;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The new block of an editable element: its lines as text nodes with breaks between them.
    const QString lastBlock = QStringLiteral(
        "(function (e) { var b = e.lastChild; return e.querySelectorAll('script').length + '|' + "
        "Array.prototype.map.call(b.childNodes, function (n) { return n.nodeName === 'BR' ? '\\n' : "
        "n.nodeName === '#text' ? n.data : '<' + n.nodeName + '>'; }).join(''); })(document.querySelector('#ce-blocks'))");
    // The libreosteo.html rows read the scope's $data instead of the page text, since their status
    // names a write through the scope.
    const QString xModel = QStringLiteral("angular.element(document.body).scope().$data");
    // One-line fields keep old and new text apart with a semicolon: "J32.0" and "G44.2" become
    // "J32.0; G44.2". A run of line breaks turns into one space and a trailing one is dropped.
    // Text areas keep their lines but store \r\n as \n. Editable elements keep the existing
    // markup, bold text included, and get a new div whose lines are separated by br elements.
    const struct {
        const char* page;
        const char* selector;
        CDPWriteMode mode;
        QString value;
        const char* status;
        QString read;
        // For rows read through lastBlock, the part before the last bar is the number of script
        // elements inside the field, which must be 0. The overwrite row puts the number of child
        // nodes in front, so "1|0|" means that the new block is all that is left.
        QString expected;
    } cases[] = {
        {"fields.html", "#input-code", CDPWriteMode::append, QStringLiteral("G44.2"), "SUCCESS (append)",
         QStringLiteral("document.querySelector('#input-code').value"), QStringLiteral("J32.0; G44.2")},
        {"fields.html", "#input-code", CDPWriteMode::append, QStringLiteral("G44.2 Spannungskopfschmerz\n\nR51 Kopfschmerz\n"),
         "SUCCESS (append)", QStringLiteral("document.querySelector('#input-code').value"),
         QStringLiteral("J32.0; G44.2 Spannungskopfschmerz R51 Kopfschmerz")},
        {"fields.html", "#input-code", CDPWriteMode::overwrite, QStringLiteral("A\r\nB"), "SUCCESS (overwrite)",
         QStringLiteral("document.querySelector('#input-code').value"), QStringLiteral("A B")},
        {"fields.html", "#input-code", CDPWriteMode::append, hostile, "SUCCESS (append)",
         QStringLiteral("document.querySelector('#input-code').value"), QStringLiteral("J32.0; ") + flat},
        {"fields.html", "#textarea-filled", CDPWriteMode::append, hostile, "SUCCESS (append)",
         QStringLiteral("document.querySelector('#textarea-filled').value"), QStringLiteral("Alt\n\n") + hostile},
        {"fields.html", "#textarea-filled", CDPWriteMode::append, QStringLiteral("Erste\r\nZweite"), "SUCCESS (append)",
         QStringLiteral("document.querySelector('#textarea-filled').value"), QStringLiteral("Alt\n\nErste\nZweite")},
        {"fields.html", "#ce-blocks", CDPWriteMode::append, QStringLiteral("Neu 1\nNeu 2"), "SUCCESS (editable-text textnode append)",
         QStringLiteral("document.querySelector('#ce-blocks').innerHTML"),
         QStringLiteral("Vorbefund Zeile1<div>Vorbefund <b>Zeile2</b></div><div><br></div><div>Neu 1<br>Neu 2</div>")},
        {"fields.html", "#ce-blocks", CDPWriteMode::append, hostile, "SUCCESS (editable-text textnode append)", lastBlock,
         QStringLiteral("0|") + hostile},
        {"fields.html", "#ce-blocks", CDPWriteMode::overwrite, hostile, "SUCCESS (editable-text textnode overwrite)",
         QStringLiteral("document.querySelector('#ce-blocks').childNodes.length + '|' + ") + lastBlock, QStringLiteral("1|0|") + hostile},
        {"fields.html", "#x-editor", CDPWriteMode::append, QStringLiteral("Neu\nMehr"), "SUCCESS (x-editable form append)",
         QStringLiteral("document.querySelector('#x-shown').textContent"), QStringLiteral("Bestand; Neu Mehr")},
        {"fields.html", "#select", CDPWriteMode::append, QStringLiteral("Rechts"), "SUCCESS (select option)",
         QStringLiteral("document.querySelector('#select').value"), QStringLiteral("r")},
        {"libreosteo.html", "#x-angular", CDPWriteMode::append, QStringLiteral("G44.2"), "SUCCESS (x-editable scope append)", xModel,
         QStringLiteral("J32.0; G44.2")},
        {"libreosteo.html", "#x-angular", CDPWriteMode::overwrite, hostile, "SUCCESS (x-editable scope overwrite)", xModel, flat},
    };
    for (const auto& c : cases) {
        // Names the row in failure messages. The start of the value is included because several
        // rows share a selector.
        SCOPED_TRACE(std::string(c.selector) + " " + c.value.left(12).toStdString());
        open(QString::fromUtf8(c.page));
        const auto results = test::await(CdpBrowserSender::setFieldsWithVerification(
            client, {{QStringLiteral("field"), CdpFieldTarget{QString::fromUtf8(c.selector), c.value}}}, c.mode));
        ASSERT_TRUE(results.has_value()) << results.error().toStdString();
        EXPECT_EQ(results->value(QStringLiteral("field")).setStatus, QString::fromUtf8(c.status));
        // The sender's own read-back must agree with the write; the next check reads the page
        // again with an expression the sender knows nothing about.
        EXPECT_TRUE(results->value(QStringLiteral("field")).verified);
        EXPECT_EQ(js(c.read), c.expected);
        // The marker would be a number if any part of the value had run as script.
        EXPECT_EQ(js(QStringLiteral("typeof window.__pwned")), QStringLiteral("undefined"));
        client->disconnect();
    }
}

TEST_F(CdpScriptsBrowserTest, AFieldThatReadsOtherwiseIsNotVerified)
{
    open(QStringLiteral("libreosteo.html"));
    // Clicks the page's edit control before writing; the result is not checked here, but the
    // reason field below has to be writable for the test to pass.
    test::await(client->clickElement(QStringLiteral("#edit")));
    // Two fields go through one call: one whose page script changes the text after the write, and
    // one that keeps what it was given. This shows that a mismatch stays with its own field.
    const auto results = test::await(CdpBrowserSender::setFieldsWithVerification(
        client,
        {{QStringLiteral("notes"), CdpFieldTarget{QStringLiteral("#stale-notes"), QStringLiteral("Neu")}},
         {QStringLiteral("reason"), CdpFieldTarget{QStringLiteral(".tab-pane.active input[placeholder=\"Reason\"]"), QStringLiteral("Kopf")}}},
        CDPWriteMode::append));
    ASSERT_TRUE(results.has_value()) << results.error().toStdString();
    // The page doubled the old text: written, but not what the write produced.
    EXPECT_EQ(js(QStringLiteral("document.querySelector('#stale-notes').value")), QStringLiteral("Alt\n\nAlt\n\nNeu"));
    // Success and verification are separate answers. The write itself went through, so success is
    // true. The read-back finds "Alt" twice where "Alt", a blank line and "Neu" were meant, so
    // verified is false.
    EXPECT_TRUE(results->value(QStringLiteral("notes")).success);
    EXPECT_FALSE(results->value(QStringLiteral("notes")).verified);
    EXPECT_TRUE(results->value(QStringLiteral("reason")).verified);
    // Written once: a field whose write succeeded is never written again.
    EXPECT_EQ(js(QStringLiteral("document.querySelector('#stale-notes').value")).count(QStringLiteral("Neu")), 1);
}

TEST_F(CdpScriptsBrowserTest, SelectTakesOnlyAnExistingOption)
{
    open(QStringLiteral("fields.html"));
    // The value is matched against the text the option shows; the select then reports that
    // option's own value, "r".
    const auto statuses = write({{QStringLiteral("yes"), CdpFieldTarget{QStringLiteral("#select"), QStringLiteral("Rechts")}}},
                                CDPWriteMode::append);
    EXPECT_EQ(statuses.value(QStringLiteral("yes")), QStringLiteral("SUCCESS (select option)"));
    EXPECT_EQ(js(QStringLiteral("document.querySelector('#select').value")), QStringLiteral("r"));
    // No option is called "Mitte". The exact status is left open as long as it reports no success,
    // and the count of two shows that no option was added to make the value fit.
    const auto refused = write({{QStringLiteral("no"), CdpFieldTarget{QStringLiteral("#select"), QStringLiteral("Mitte")}}},
                               CDPWriteMode::append);
    EXPECT_FALSE(refused.value(QStringLiteral("no")).contains(QLatin1String("SUCCESS")));
    EXPECT_EQ(js(QStringLiteral("document.querySelector('#select').options.length")), QStringLiteral("2"));
}

TEST_F(CdpScriptsBrowserTest, DynamicEditorIsWrittenAfterItsEditMode)
{
    open(QStringLiteral("fields.html"));
    const auto statuses = write({{QStringLiteral("d"), CdpFieldTarget{QStringLiteral("#dynamic"), QStringLiteral("Neu")}}},
                                CDPWriteMode::append);
    EXPECT_EQ(statuses.value(QStringLiteral("d")), QStringLiteral("SUCCESS (dynamic append)"));
    // Polls instead of reading once, because the element may show the written text a little after
    // the call has returned. The old text "Vorher" is kept, followed by a blank line.
    EXPECT_TRUE(test::waitUntil([&] { return js(QStringLiteral("document.querySelector('#dynamic').textContent")) == QLatin1String("Vorher\n\nNeu"); }));
}

TEST_F(CdpScriptsBrowserTest, XEditableIsAppendedOnceWhenItsScopeMethodFails)
{
    open(QStringLiteral("fields.html"));
    // The status names the form, the route that is left when the element's scope method fails.
    const auto statuses = write({{QStringLiteral("x"), CdpFieldTarget{QStringLiteral("#x-editor"), QStringLiteral("Neu")}}},
                                CDPWriteMode::append);
    EXPECT_EQ(statuses.value(QStringLiteral("x")), QStringLiteral("SUCCESS (x-editable form append)"));
    // A single submit means the form was not sent again for the same value.
    EXPECT_EQ(js(QStringLiteral("String(window.xSubmits)")), QStringLiteral("1"));
    const QString shown = js(QStringLiteral("document.querySelector('#x-shown').textContent"));
    // Old and new text must each appear once. A failed first attempt that left its text behind,
    // followed by an append through the form, would show one of them twice.
    EXPECT_EQ(shown.count(QStringLiteral("Neu")), 1) << shown.toStdString();
    EXPECT_EQ(shown.count(QStringLiteral("Bestand")), 1) << shown.toStdString();
}

TEST_F(CdpScriptsBrowserTest, BadSelectorFailsOnlyItsField)
{
    open(QStringLiteral("fields.html"));
    // Three selectors the page cannot use: an empty one, one with :contains, which is jQuery
    // syntax and not CSS, and an unclosed bracket. They share a call with a valid target, so an
    // exception in one must be caught per field.
    const auto statuses = write({{QStringLiteral("empty"), CdpFieldTarget{QString(), QStringLiteral("a")}},
                                 {QStringLiteral("contains"), CdpFieldTarget{QStringLiteral("div:contains('x')"), QStringLiteral("b")}},
                                 {QStringLiteral("bracket"), CdpFieldTarget{QStringLiteral("["), QStringLiteral("c")}},
                                 {QStringLiteral("good"), CdpFieldTarget{QStringLiteral("#textarea-empty"), QStringLiteral("d")}}},
                                CDPWriteMode::append);
    for (const char* key : {"empty", "contains", "bracket"}) {
        EXPECT_TRUE(statuses.value(QString::fromUtf8(key)).startsWith(QLatin1String("ERROR: "))) << key;
    }
    // The valid field still gets its value, even though the same call holds three that fail.
    EXPECT_EQ(statuses.value(QStringLiteral("good")), QStringLiteral("SUCCESS (append)"));
    EXPECT_EQ(js(QStringLiteral("document.querySelector('#textarea-empty').value")), QStringLiteral("d"));
}

TEST_F(CdpScriptsBrowserTest, ValuesAndSelectorsLandVerbatimAndRunNothing)
{
    open(QStringLiteral("fields.html"));
    // Adds backticks and a ${} expression, which would run inside a JavaScript template literal,
    // and mixes \n with \r\n. Each fragment assigns a different number to the marker, so its value
    // would tell which one ran.
    const QString hostile = QStringLiteral("\"quoted\" 'single' \\back\\ `tick` ${window.__pwned=1} </script><script>window.__pwned=2</script>\n"
                                           "line\r\nzwei \u2028 trenner \u2029 ende");
    // Shaped to close a quoted string and a call, and then run a statement of its own, if it were
    // pasted into a script unescaped.
    const QString hostileSelector = QStringLiteral("#x'); window.__pwned = 3; ('");
    const auto statuses = write({{QStringLiteral("text"), CdpFieldTarget{QStringLiteral("#textarea-empty"), hostile}},
                                 {QStringLiteral("selector"), CdpFieldTarget{hostileSelector, QStringLiteral("x")}}},
                                CDPWriteMode::overwrite);
    EXPECT_EQ(statuses.value(QStringLiteral("text")), QStringLiteral("SUCCESS (overwrite)"));
    const CdpResult value = test::await(client->evaluate(QStringLiteral("document.querySelector('#textarea-empty').value")));
    // Writing trims the value, so the expectation does too; this text has no white space at its
    // ends and is not changed by it.
    QString expected = hostile.trimmed();
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));  // a text area keeps line feeds only
    EXPECT_EQ(json::textOf(value.value()), expected);
    // The same selector also goes through the click and read scripts, in the latter as key and as
    // selector. Their answers are ignored, because what counts is that the marker stays undefined.
    test::await(client->clickElement(hostileSelector));
    test::await(client->getFields(json::Object{{hostileSelector, hostileSelector}}));
    EXPECT_EQ(js(QStringLiteral("typeof window.__pwned")), QStringLiteral("undefined"));

    // Starts with 204800 characters and puts a line feed at index 0 and each 997th after it, 206
    // in all, to see that a large value arrives complete.
    QString large(200 * 1024, QLatin1Char('a'));
    for (qsizetype i = 0; i < large.size(); i += 997) {
        large[i] = QLatin1Char('\n');
    }
    // Index 0 holds a line feed, which trimming would remove. With a letter at each end the text
    // can be compared unchanged, now 204802 characters long.
    large = QLatin1Char('b') + large + QLatin1Char('z');
    write({{QStringLiteral("large"), CdpFieldTarget{QStringLiteral("#textarea-empty"), large}}}, CDPWriteMode::overwrite);
    EXPECT_EQ(js(QStringLiteral("document.querySelector('#textarea-empty').value")), large);
}

TEST_F(CdpScriptsBrowserTest, AngularModelsAreWrittenThroughTheirBinding)
{
    open(QStringLiteral("libreosteo.html"));
    test::await(client->clickElement(QStringLiteral("#edit")));
    // The first two targets are bound to a model, one of them a div. The third exists in the
    // page's model, but its selector asks for the active tab pane, where it is not found.
    const auto statuses = write({{QStringLiteral("diagnosis"), CdpFieldTarget{QStringLiteral(".tab-pane.active [ng-model=\"model.diagnosis\"]"), QStringLiteral("Lumbago")}},
                                 {QStringLiteral("conclusion"), CdpFieldTarget{QStringLiteral("#model-div"), QStringLiteral("Besser")}},
                                 {QStringLiteral("history"), CdpFieldTarget{QStringLiteral(".tab-pane.active [ng-model=\"patient.medical_history\"]"), QStringLiteral("x")}}},
                                CDPWriteMode::append);
    EXPECT_EQ(statuses.value(QStringLiteral("diagnosis")), QStringLiteral("SUCCESS (append)"));
    EXPECT_EQ(statuses.value(QStringLiteral("conclusion")), QStringLiteral("SUCCESS (ng-model angular)"));
    EXPECT_EQ(statuses.value(QStringLiteral("history")), QStringLiteral("NOT FOUND"));
    // Reads the model and not the elements: a field could show the new text while its model, which
    // the page works with, still holds the old one.
    const QString scope = QStringLiteral("angular.element(document.body).scope()");
    EXPECT_EQ(js(scope + QStringLiteral(".model.diagnosis")), QStringLiteral("Lumbago"));
    EXPECT_EQ(js(scope + QStringLiteral(".model.conclusion")), QStringLiteral("Besser"));
    // The field reported as NOT FOUND keeps its stored text, so the write did not reach it in
    // another pane either.
    EXPECT_EQ(js(scope + QStringLiteral(".patient.medical_history")), QStringLiteral("Asthma"));
}

TEST_F(CdpScriptsBrowserTest, ScriptsRefuseATabThatLeftTheOrigin)
{
    open(QStringLiteral("fields.html"));
    const QString elsewhere = server.url(QStringLiteral("fields.html"), QStringLiteral("localhost")).toString();
    test::await(client->evaluate(QStringLiteral("location.href = ") + QLatin1Char('"') + elsewhere + QLatin1Char('"')));
    // Waits for both the new origin and a complete document. Otherwise the calls below could still
    // meet the old page, or one without its fields, and fail for another reason.
    ASSERT_TRUE(test::waitUntil([&] { return js(QStringLiteral("location.origin")).contains(QLatin1String("localhost")) &&
                                             js(QStringLiteral("document.readyState")) == QLatin1String("complete"); }));
    // Calls the sender directly, because write() expects the call to succeed. Here the call as a
    // whole must fail, not just the status of one field.
    const auto statuses = test::await(CdpBrowserSender::setFields(
        client, {{QStringLiteral("t"), CdpFieldTarget{QStringLiteral("#textarea-empty"), QStringLiteral("Geheim")}}}, CDPWriteMode::append));
    ASSERT_FALSE(statuses.has_value());
    EXPECT_TRUE(statuses.error().startsWith(QLatin1String("Script error: "))) << statuses.error().toStdString();
    EXPECT_FALSE(test::await(client->getFields(json::Object{{QStringLiteral("a"), "#input-filled"}})).has_value());
    // A click reports the refusal as false, while reading and writing report an error.
    EXPECT_FALSE(test::await(client->clickElement(QStringLiteral("#dynamic"))).value());
    // Plain evaluation still works in the moved tab, so the test can look at the field itself: it
    // exists there and is still empty.
    EXPECT_EQ(js(QStringLiteral("document.querySelector('#textarea-empty').value")), QString());
}

}  // namespace
}  // namespace nuvra
