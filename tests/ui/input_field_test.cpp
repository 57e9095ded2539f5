// The input field inside the main dialog, driven as a user would: the bytes it hands the
// dialog after typing, pasting, copying, dragging and undoing, its keys, and what screen
// readers and the learner get from it.
#include "dialog_fixture.h"

#include "input_field.h"
#include "parrotix_dlg.h"
#include "resources.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include <memory>

using namespace parrotix;

namespace {

// How text gets into the input field.
enum class Way { Paste, Key, Commit, Set };

// How the lines to drag are selected.
enum class Select { TripleClick, Mouse, ShiftDown };

// Drops the data at the point, as a drag from another window ends: offscreen, Qt's own drag
// ends at once, without a drop.
void Drop(QWidget* viewport, const QMimeData* data, QPoint at) {
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(at), actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    QVERIFY(drop.isAccepted());
}

} // namespace

class InputFieldTest : public QObject, protected DialogFixture {
    Q_OBJECT

private:
    std::unique_ptr<CParrotixDlg> Start() { return StartDialog(Services()); }

    // The dialog's one plain-text edit.
    static CInputField* Field(CParrotixDlg& dlg) {
        return dynamic_cast<CInputField*>(dlg.findChild<QPlainTextEdit*>());
    }
    static QString FieldText(CParrotixDlg& dlg) { return Field(dlg)->toPlainText(); }
    // The field's bytes as the dialog reads them.
    static QByteArray InputBytes(CParrotixDlg& dlg) {
        dlg.ReadControls();
        return QByteArray::fromStdString(dlg.Input());
    }
    static void Paste(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        Key(Qt::Key_V, Qt::ControlModifier);
    }
    // A point in the viewport just inside the character at the position, where a click puts
    // the caret before it.
    static QPoint PointAt(CInputField& field, int position) {
        QTextCursor cursor(field.document());
        cursor.setPosition(position);
        return field.cursorRect(cursor).center() + QPoint(1, 0);
    }
    // The line the caret is on, counted from 0.
    static int CaretLine(CInputField& field) {
        const QString text = QString::fromUtf8(field.Utf8Text());
        return static_cast<int>(text.left(field.textCursor().position()).count(u'\n'));
    }

private slots:
    void init() { SetUpDataHome(); }

    void cleanup() {
        QCOMPARE(m_boxes.unanswered, QStringList());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void fieldKeepsTheBytesAsTyped() {
        auto dlg = Start();
        Type(*dlg, QString::fromUtf8("caf\u00e9\u00a0au lait \u2014 \U0001F99C"));
        Key(Qt::Key_Return);
        QTest::keyClicks(Field(*dlg), "x");
        Key(Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(Field(*dlg), "y");
        QVERIFY(dlg->isVisible());
        QCOMPARE(InputBytes(*dlg), QByteArray("caf\xc3\xa9\xc2\xa0"
                                              "au lait \xe2\x80\x94 \xf0\x9f\xa6\x9c\nx\ny"));
        // Both kinds of Enter show as a line break: "x" and "y" each start a line of their own.
        const auto at = [&](QChar c) {
            QTextCursor cursor(Field(*dlg)->document());
            cursor.setPosition(static_cast<int>(FieldText(*dlg).indexOf(c)));
            return Field(*dlg)->cursorRect(cursor);
        };
        QCOMPARE(at(u'x').left(), at(u'c').left());
        QCOMPARE(at(u'y').left(), at(u'c').left());
        QVERIFY(at(u'c').top() < at(u'x').top() && at(u'x').top() < at(u'y').top());

        // Pasted text arrives the same way; a CR LF pair is one line break.
        QGuiApplication::clipboard()->setText(QString::fromUtf8(" a\u00a0b\r\nc"));
        Key(Qt::Key_V, Qt::ControlModifier);
        QVERIFY(InputBytes(*dlg).endsWith("\ny a\xc2\xa0"
                                          "b\nc"));
    }

    void pasteKeepsTheBytes_data() {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QByteArray>("bytes");
        // Only a paragraph break becomes "\n"; a line separator stays what it is.
        QTest::newRow("separators") << QString::fromUtf8("a\u2028b\u2029c")
                                    << QByteArray("a\xe2\x80\xa8"
                                                  "b\nc");
        QTest::newRow("no-break space and tab")
            << QString::fromUtf8("a\u00a0\tb \u202f") << QByteArray("a\xc2\xa0\tb \xe2\x80\xaf");
        QTest::newRow("CR LF, lone CR, LF")
            << QString("a\r\nb\rc\nd\r\n") << QByteArray("a\nb\nc\nd\n");
        QTest::newRow("empty lines") << QString("\n\n x\n\n") << QByteArray("\n\n x\n\n");
        QTest::newRow("beyond the basic plane") << QString::fromUtf8("\U0001F99C\u00e9\U00010348")
                                                << QByteArray("\xf0\x9f\xa6\x9c\xc3\xa9"
                                                              "\xf0\x90\x8d\x88");
        // What the UTF-8 conversion makes of a surrogate with no partner, at a line end too.
        QTest::newRow("unpaired surrogates")
            << QString(QChar(0xd83e)) + "x" + QChar(0xdc9c) + QChar(0xd83e) + "\n" + QChar(0xd83e)
            << QByteArray("?x??\n?");
    }

    void pasteKeepsTheBytes() {
        QFETCH(QString, pasted);
        QFETCH(QByteArray, bytes);
        auto dlg = Start();
        // Typed text, its last character selected: the paste replaces it.
        Type(*dlg, "ab");
        Key(Qt::Key_Left, Qt::ShiftModifier);
        QGuiApplication::clipboard()->setText(pasted);
        Key(Qt::Key_V, Qt::ControlModifier);
        for (int read = 0; read < 2; ++read)
            QCOMPARE(InputBytes(*dlg), "a" + bytes);
        // Written back as read, the field is unchanged.
        dlg->WriteControls();
        QCOMPARE(InputBytes(*dlg), "a" + bytes);

        Click(*dlg, kIdProcess);
        QCOMPARE(FieldText(*dlg), "");
        dlg->ReadControls();
        QVERIFY(dlg->Input().empty());
    }

    void pasteThenTypeAndUndo() {
        auto dlg = Start();
        Type(*dlg, "ab");
        QCOMPARE(InputBytes(*dlg), "ab");
        QGuiApplication::clipboard()->setText(QString::fromUtf8("x\u00a0\r\ny"));
        Key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(InputBytes(*dlg), "abx\xc2\xa0\ny");
        Type(*dlg, "z");
        QCOMPARE(InputBytes(*dlg), "abx\xc2\xa0\nyz");
        // Each read follows the field through undo and redo; the paste is one step.
        Key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(InputBytes(*dlg), "abx\xc2\xa0\ny");
        Key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(InputBytes(*dlg), "ab");
        Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(InputBytes(*dlg), "abx\xc2\xa0\ny");
        Key(Qt::Key_End, Qt::ControlModifier);
        Key(Qt::Key_Return);
        QCOMPARE(InputBytes(*dlg), "abx\xc2\xa0\ny\n");
    }

    // Every way text comes in: how it reads, how Enter after it reads, and undo and redo.
    void lineBreaksEveryWayIn_data() {
        QTest::addColumn<int>("way");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // Many lines, every kind of line break, separators among them.
        QString many;
        QByteArray manyBytes;
        const QStringList breaks = {"\n", "\r\n", "\r", QString(QChar::ParagraphSeparator)};
        for (int i = 0; i < 300; ++i) {
            const QByteArray line = "line " + QByteArray::number(i);
            many += QString::fromLatin1(line) + (i % 7 == 3 ? QChar::LineSeparator : QChar(u'.')) +
                    breaks[i % breaks.size()];
            manyBytes += line + (i % 7 == 3 ? "\xe2\x80\xa8" : ".") + "\n";
        }
        // What undoing the typing, the Enter and what came in leaves: a key whose text breaks
        // no line is typing, one step with the typing before it.
        QTest::addColumn<QByteArray>("undone");
        QTest::newRow("pasted separator, Enter after it")
            << int(Way::Paste) << QString::fromUtf8("a\u2028") << QByteArray("a\xe2\x80\xa8")
            << QByteArray("ab");
        QTest::newRow("pasted frame marks")
            << int(Way::Paste) << QString::fromUtf8("a\ufdd0b\ufdd1") << QByteArray("a\nb\n")
            << QByteArray("ab");
        QTest::newRow("pasted, many lines")
            << int(Way::Paste) << many << manyBytes << QByteArray("ab");
        QTest::newRow("typed separator") << int(Way::Key) << QString::fromUtf8("\u2028")
                                         << QByteArray("\xe2\x80\xa8") << QByteArray();
        QTest::newRow("key text with line breaks")
            << int(Way::Key) << QString::fromUtf8("p\r\nq\u2028r\u2029")
            << QByteArray("p\nq\xe2\x80\xa8r\n") << QByteArray("ab");
        QTest::newRow("input method commit")
            << int(Way::Commit) << QString::fromUtf8("a\u2028b\rc\u00a0")
            << QByteArray("a\xe2\x80\xa8"
                          "b\nc\xc2\xa0")
            << QByteArray("ab");
        QTest::newRow("set, many lines") << int(Way::Set) << many << manyBytes << QByteArray();
    }

    void lineBreaksEveryWayIn() {
        QFETCH(int, way);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, undone);
        auto dlg = Start();
        CInputField* field = Field(*dlg);
        Type(*dlg, "ab");
        switch (Way(way)) {
        case Way::Paste:
            QGuiApplication::clipboard()->setText(text);
            Key(Qt::Key_V, Qt::ControlModifier);
            break;
        case Way::Key:
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, text, Qt::NoModifier);
            break;
        case Way::Commit: {
            QInputMethodEvent commit;
            commit.setCommitString(text);
            QApplication::sendEvent(field, &commit);
            break;
        }
        case Way::Set:
            field->SetUtf8Text(bytes.toStdString());
            field->moveCursor(QTextCursor::End);
            break;
        }
        // Setting replaces the text, and its undo history with it.
        const QByteArray before = Way(way) == Way::Set ? QByteArray() : QByteArray("ab");
        QCOMPARE(InputBytes(*dlg), before + bytes);
        Key(Qt::Key_Return);
        Type(*dlg, "z");
        QCOMPARE(InputBytes(*dlg), before + bytes + "\nz");

        // The typing, the Enter, then what came in, each one step.
        for (int step = 0; step < 3; ++step)
            Key(Qt::Key_Z, Qt::ControlModifier);
        if (Way(way) == Way::Set) {
            QCOMPARE(InputBytes(*dlg), bytes);
            QVERIFY(!field->document()->isUndoAvailable());
        } else {
            QCOMPARE(InputBytes(*dlg), undone);
            Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(InputBytes(*dlg), "ab" + bytes);
            // The caret after what came back.
            QCOMPARE(field->textCursor().position(), QString::fromUtf8("ab" + bytes).size());
        }
    }

    // The clipboard gets the selection as the field would hand it over.
    void copyKeepsTheCharacters_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("cut");
        QTest::newRow("a line break and a separator") << 2 << 9 << false;
        QTest::newRow("cut across many lines") << 10 << 700 << true;
        QTest::newRow("everything") << 0 << -1 << false;
    }

    void copyKeepsTheCharacters() {
        QFETCH(int, start);
        QFETCH(int, length);
        QFETCH(bool, cut);
        QString text = QString::fromUtf8("one\ntwo\u2028three\u00a0four\n");
        for (int i = 0; i < 100; ++i)
            text += "line " + QString::number(i) + "\n";
        if (length < 0)
            length = static_cast<int>(text.size());
        const QString selected = text.mid(start, length);
        auto dlg = Start();
        CInputField* field = Field(*dlg);
        QGuiApplication::clipboard()->setText(text);
        Key(Qt::Key_V, Qt::ControlModifier);
        QTextCursor cursor = field->textCursor();
        cursor.setPosition(start);
        cursor.setPosition(start + length, QTextCursor::KeepAnchor);
        field->setTextCursor(cursor);
        Key(cut ? Qt::Key_X : Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), selected);

        // Pasted back where it came from, or after the rest, nothing is lost.
        QString expected = text;
        if (cut) {
            QCOMPARE(QString::fromUtf8(field->Utf8Text()), QString(text).remove(start, length));
        } else {
            Key(Qt::Key_End, Qt::ControlModifier);
            expected += selected;
        }
        Key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(QString::fromUtf8(field->Utf8Text()), expected);
    }

    // The line, with its line break.
    void tripleClickSelectsTheLine_data() {
        QTest::addColumn<int>("line");
        // Where the mouse goes while the button is down, in lines from where it was pressed.
        QTest::addColumn<QList<double>>("moves");
        QTest::addColumn<QString>("selected");
        QTest::newRow("first") << 0 << QList<double>{} << "line 0\n";
        QTest::newRow("within a block, shaky") << 5 << QList<double>{0.1} << "line 5\n";
        QTest::newRow("away and back") << 5 << QList<double>{2, 0} << "line 5\n";
        QTest::newRow("16th line") << 15 << QList<double>{} << "line 15\n";
        QTest::newRow("17th line, shaky") << 16 << QList<double>{0.1} << "line 16\n";
        QTest::newRow("last, no line break") << 39 << QList<double>{} << "line 39";
        // Dragged on, it grows by lines.
        QTest::newRow("dragged down") << 5 << QList<double>{2} << "line 5\nline 6\nline 7\n";
        QTest::newRow("dragged up over many lines")
            << 39 << QList<double>{-8}
            << "line 31\nline 32\nline 33\nline 34\nline 35\nline 36\n"
               "line 37\nline 38\nline 39";
    }

    void tripleClickSelectsTheLine() {
        QFETCH(int, line);
        QFETCH(QList<double>, moves);
        QFETCH(QString, selected);
        QStringList lines;
        for (int i = 0; i < 40; ++i)
            lines << "line " + QString::number(i);
        const QString text = lines.join('\n');
        auto dlg = Start();
        CInputField* field = Field(*dlg);
        QGuiApplication::clipboard()->setText(text);
        Key(Qt::Key_V, Qt::ControlModifier);
        QTextCursor cursor = field->textCursor();
        cursor.setPosition(static_cast<int>(text.indexOf(lines[line])) + 2);
        field->setTextCursor(cursor);
        const QPoint at = field->cursorRect().center();
        QTest::mouseDClick(field->viewport(), Qt::LeftButton, {}, at);
        QTest::mousePress(field->viewport(), Qt::LeftButton, {}, at);
        for (const double move : moves) {
            const int down = static_cast<int>(move * field->fontMetrics().lineSpacing());
            QTest::mouseMove(field->viewport(), at + QPoint(1, down));
        }
        QTest::mouseRelease(field->viewport(), Qt::LeftButton, {}, at);
        Key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), selected);
    }

    // Every Enter breaks the line, as one undo step, and none reaches the dialog.
    void enterKeysBreakTheLine_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << int(Qt::ShiftModifier);
        QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier);
        QTest::newRow("Ctrl+keypad Enter")
            << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier);
        QTest::newRow("Ctrl+Shift+Enter")
            << int(Qt::Key_Return) << int(Qt::ControlModifier | Qt::ShiftModifier);
    }

    void enterKeysBreakTheLine() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        auto dlg = Start();
        CInputField* field = Field(*dlg);
        // In place of a selection.
        Type(*dlg, "axb");
        Key(Qt::Key_Left);
        Key(Qt::Key_Left, Qt::ShiftModifier);
        Key(key, Qt::KeyboardModifiers(modifiers));
        QVERIFY(dlg->isVisible());
        QCOMPARE(InputBytes(*dlg), "a\nb");
        // "b" starts a line of its own.
        const QRect a = field->cursorRect(QTextCursor(field->document()));
        const QRect b = field->cursorRect(field->textCursor());
        QCOMPARE(b.left(), a.left());
        QVERIFY(b.top() > a.top());
        Key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(InputBytes(*dlg), "axb");
    }

    // What was pasted comes back as the field hands it over: copied out, cut and undone,
    // dropped back in, and through undo and redo of the paste.
    void pastedTextComesBack_data() {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("handedOver");
        QTest::newRow("every kind of line break")
            << QString::fromUtf8("a\nb\r\nc\rd\u2028e\u2029f\r\r\n\n\tg\u00a0h\r")
            << QString::fromUtf8("a\nb\nc\nd\u2028e\nf\n\n\n\tg\u00a0h\n");
        const QString longLine = QString("word\tand\u00a0word ").repeated(2000);
        QTest::newRow("long lines")
            << longLine + "\r\n" + longLine + QChar::LineSeparator + longLine
            << longLine + "\n" + longLine + QChar::LineSeparator + longLine;
    }

    void pastedTextComesBack() {
        QFETCH(QString, pasted);
        QFETCH(QString, handedOver);
        auto dlg = Start();
        CInputField* field = Field(*dlg);
        const auto text = [&] { return QString::fromUtf8(field->Utf8Text()); };
        field->setFocus();
        Paste(pasted);
        QCOMPARE(text(), handedOver);

        Key(Qt::Key_A, Qt::ControlModifier);
        Key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), handedOver);
        Key(Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(text(), "");
        Key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(text(), handedOver);

        // Dropped at the start, before itself.
        Key(Qt::Key_Home, Qt::ControlModifier);
        Drop(field->viewport(), QGuiApplication::clipboard()->mimeData(), PointAt(*field, 0));
        QCOMPARE(text(), handedOver + handedOver);
        Key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(text(), handedOver);

        // The drop took the cut off the redo list: the paste is the one step left.
        Key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(text(), "");
        QVERIFY(!field->document()->isUndoAvailable());
        Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(text(), handedOver);
        Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(text(), handedOver + handedOver);
    }

    // From the end of 100 lines, each PageUp moves the caret up by the lines the field shows,
    // and PageDown back down.
    void pageKeysMoveByAPage() {
        auto dlg = Start();
        CInputField* field = Field(*dlg);
        QStringList lines;
        for (int i = 0; i < 100; ++i)
            lines << "line " + QString::number(i);
        Paste(lines.join('\n'));
        Key(Qt::Key_End, Qt::ControlModifier);
        const int page = field->viewport()->height() / field->fontMetrics().lineSpacing();
        QVERIFY(page > 2);
        int line = CaretLine(*field);
        QCOMPARE(line, 99);
        for (const Qt::Key key : {Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageDown}) {
            Key(key);
            const int now = CaretLine(*field);
            const int moved = key == Qt::Key_PageUp ? line - now : now - line;
            QVERIFY2(
                moved >= page - 1 && moved <= page,
                qPrintable(QString("line %1 to %2, a page of %3").arg(line).arg(now).arg(page)));
            QVERIFY(field->viewport()->rect().contains(field->cursorRect().center()));
            line = now;
        }
    }

    // 24 lines, of which the 16th, or the 14th to the 18th, are selected as a user selects
    // them, dragged with the mouse and dropped 3 lines further down or inside the selection.
    void dragAndDrop_data() {
        QTest::addColumn<int>("select");
        QTest::addColumn<int>("first"); // lines counted from 0
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("dropLine");
        QTest::newRow("triple click on the 16th line, 3 lines down")
            << int(Select::TripleClick) << 15 << 15 << 18;
        QTest::newRow("triple click on the 16th line, inside")
            << int(Select::TripleClick) << 15 << 15 << 15;
        QTest::newRow("lines 14 to 18 with the mouse, 3 lines down")
            << int(Select::Mouse) << 13 << 17 << 20;
        QTest::newRow("lines 14 to 18 with the mouse, inside")
            << int(Select::Mouse) << 13 << 17 << 15;
        QTest::newRow("lines 14 to 17 with Shift+Down, 3 lines down")
            << int(Select::ShiftDown) << 13 << 16 << 19;
        QTest::newRow("lines 14 to 17 with Shift+Down, inside")
            << int(Select::ShiftDown) << 13 << 16 << 14;
    }

    void dragAndDrop() {
        QFETCH(int, select);
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(int, dropLine);
        QStringList lines;
        for (int i = 0; i < 24; ++i)
            lines << QString("row %1%1 number %2").arg(QChar(u'A' + i)).arg(i);
        const QString text = lines.join('\n') + '\n';
        auto dlg = Start();
        CInputField* field = Field(*dlg);
        QWidget* viewport = field->viewport();
        Paste(text);
        // The 14th line at the top, the last at the bottom.
        Key(Qt::Key_End, Qt::ControlModifier);
        for (int line = 24; line > 13; --line)
            Key(Qt::Key_Up);
        const auto lineStart = [&](int line) {
            return static_cast<int>(text.indexOf(lines[line]));
        };
        const auto at = [&](int line, int column) {
            const QPoint point = PointAt(*field, lineStart(line) + column);
            [&] { QVERIFY2(viewport->rect().contains(point), "not shown"); }();
            return point;
        };

        // A triple click selects the line with its line break, the mouse to a line's end
        // without it, Shift+Down whole lines.
        QString selected = lines.mid(first, last - first + 1).join('\n');
        switch (Select(select)) {
        case Select::TripleClick:
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, at(first, 2));
            QTest::mouseClick(viewport, Qt::LeftButton, {}, at(first, 2));
            selected += '\n';
            break;
        case Select::Mouse: {
            QTest::mousePress(viewport, Qt::LeftButton, {}, at(first, 0));
            const QPoint end = at(last, static_cast<int>(lines[last].size()));
            QTest::mouseMove(viewport, end);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
            break;
        }
        case Select::ShiftDown: {
            QTextCursor cursor = field->textCursor();
            cursor.setPosition(lineStart(first));
            field->setTextCursor(cursor);
            for (int line = first; line <= last; ++line)
                Key(Qt::Key_Down, Qt::ShiftModifier);
            selected += '\n';
            break;
        }
        }
        Key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), selected);

        // Dragged off: offscreen the drag ends at once, and the text stays as it was.
        const QPoint from = at(first, 10);
        const QPoint to = at(dropLine, 4);
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        QTest::mouseMove(viewport, to);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        QCOMPARE(QString::fromUtf8(field->Utf8Text()), text);

        // Dropped with what the drag carries, which Qt makes as it makes a copy's.
        const int dropAt = lineStart(dropLine) + 4;
        Drop(viewport, QGuiApplication::clipboard()->mimeData(), to);
        QCOMPARE(QString::fromUtf8(field->Utf8Text()), QString(text).insert(dropAt, selected));
        Key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(QString::fromUtf8(field->Utf8Text()), text);

        // Moved within the field, as Qt drops a drag that began in it: in one edit block the
        // selection is removed, the caret put where the drop point has moved to, and the
        // dragged text inserted there, as a paste inserts it.
        const int selectionStart = lineStart(first);
        const int selectionEnd = selectionStart + static_cast<int>(selected.size());
        QTextCursor dragged(field->document());
        dragged.setPosition(selectionStart);
        dragged.setPosition(selectionEnd, QTextCursor::KeepAnchor);
        QTextCursor insertion(field->document());
        insertion.setPosition(dropAt);
        insertion.beginEditBlock();
        dragged.removeSelectedText();
        field->setTextCursor(insertion);
        Key(Qt::Key_V, Qt::ControlModifier);
        insertion.endEditBlock();
        const int movedTo = dropAt >= selectionEnd    ? dropAt - static_cast<int>(selected.size())
                            : dropAt > selectionStart ? selectionStart
                                                      : dropAt;
        QCOMPARE(QString::fromUtf8(field->Utf8Text()),
                 QString(text).remove(selectionStart, selected.size()).insert(movedTo, selected));
        Key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(QString::fromUtf8(field->Utf8Text()), text);
    }

    // Screen readers read each line break as "\n", and every other character as the field
    // hands it over.
    void screenReadersReadLineBreaks_data() {
        QTest::addColumn<int>("way");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("read");
        QTest::newRow("typed") << int(Way::Key) << "one\ntwo"
                               << "one\ntwo";
        QString many;
        QString manyRead;
        const QStringList breaks = {"\n", "\r\n", "\r", QString(QChar::ParagraphSeparator)};
        for (int i = 0; i < 2000; ++i) {
            const QString line = "line\u00a0" + QString::number(i) +
                                 (i % 7 == 3 ? QChar(QChar::LineSeparator) : QChar(u'.'));
            many += line + breaks[i % breaks.size()];
            manyRead += line + '\n';
        }
        QTest::newRow("pasted, every kind of line break") << int(Way::Paste) << many << manyRead;
    }

    void screenReadersReadLineBreaks() {
        QFETCH(int, way);
        QFETCH(QString, text);
        QFETCH(QString, read);
        auto dlg = Start();
        CInputField* field = Field(*dlg);
        if (Way(way) == Way::Paste)
            Paste(text);
        else
            Type(*dlg, text);
        QAccessibleTextInterface* reader =
            QAccessible::queryAccessibleInterface(field)->textInterface();
        QVERIFY(reader);
        QCOMPARE(reader->characterCount(), read.size());
        QCOMPARE(reader->text(0, reader->characterCount()), read);
        QCOMPARE(QString::fromUtf8(field->Utf8Text()), read);
    }

    // What a screen reader reads, selects and edits through the field's text, as the field
    // shows and hands it over.
    void screenReadersSelectAndEdit() {
        auto dlg = Start();
        CInputField* field = Field(*dlg);
        const QString text = QString::fromUtf8("one two\nthree\u2028four\nfive");
        Paste(text);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(field);
        QAccessibleTextInterface* reader = iface->textInterface();
        QAccessibleEditableTextInterface* editor = iface->editableTextInterface();
        QVERIFY(reader && editor);
        QVERIFY(iface->state().editable && iface->state().multiLine);
        QCOMPARE(iface->role(), QAccessible::EditableText);

        const auto unit = [&](int offset, QAccessible::TextBoundaryType type, int step) {
            int start = -1;
            int end = -1;
            const QString read = step < 0   ? reader->textBeforeOffset(offset, type, &start, &end)
                                 : step > 0 ? reader->textAfterOffset(offset, type, &start, &end)
                                            : reader->textAtOffset(offset, type, &start, &end);
            [&] { QCOMPARE(read, reader->text(start, end)); }();
            return read;
        };
        const auto at = [&](const char* word) { return static_cast<int>(text.indexOf(word)); };
        QCOMPARE(unit(at("two") + 1, QAccessible::WordBoundary, 0), "two");
        QCOMPARE(unit(at("four"), QAccessible::LineBoundary, 0), "four");
        QCOMPARE(unit(at("four"), QAccessible::ParagraphBoundary, 0),
                 QString::fromUtf8("three\u2028four"));
        QCOMPARE(unit(at("five"), QAccessible::CharBoundary, -1), "\n");
        QCOMPARE(unit(at("five"), QAccessible::CharBoundary, 1), "i");

        // The selection the user makes, and the one the screen reader makes.
        Key(Qt::Key_Home, Qt::ControlModifier);
        for (int i = 0; i < 3; ++i)
            Key(Qt::Key_Right, Qt::ShiftModifier);
        int start = -1;
        int end = -1;
        QCOMPARE(reader->selectionCount(), 1);
        reader->selection(0, &start, &end);
        QCOMPARE(QList<int>({start, end}), QList<int>({0, 3}));
        reader->setSelection(0, at("two"), at("two") + 3);
        Key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), "two");
        reader->removeSelection(0);
        QCOMPARE(reader->selectionCount(), 0);
        QCOMPARE(field->textCursor().position(), at("two") + 3);

        // Edits through the field's cursor; a replacement is one undo step.
        const auto bytes = [&] { return QString::fromUtf8(field->Utf8Text()); };
        editor->insertText(0, "zero\n");
        QCOMPARE(bytes(), "zero\n" + text);
        editor->deleteText(0, 5);
        QCOMPARE(bytes(), text);
        editor->replaceText(at("two"), at("two") + 3, "2");
        QCOMPARE(bytes(), QString(text).replace("two", "2"));
        Key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(bytes(), text);

        field->setReadOnly(true);
        QVERIFY(iface->state().readOnly && !iface->state().editable);
        iface->setText(QAccessible::Value, "replaced");
        QCOMPARE(bytes(), text);
        field->setReadOnly(false);
        iface->setText(QAccessible::Value, "replaced");
        QCOMPARE(bytes(), "replaced");
    }

    // Magnifiers and screen readers are told where each character is: where the field shows
    // it, each line below the one before, and a point on it gives the character back.
    void charactersAreWhereTheFieldShowsThem_data() {
        QTest::addColumn<int>("line");
        // Scrolled there with the scroll bar, the caret left at the start; otherwise the caret
        // is moved down to the line.
        QTest::addColumn<bool>("scrollBar");
        for (const int line : {0, 15, 16, 31, 32, 47})
            QTest::addRow("line %d", line) << line << false;
        QTest::newRow("line 40, scrolled down") << 40 << true;
        QTest::newRow("line 47, scrolled down") << 47 << true;
    }

    void charactersAreWhereTheFieldShowsThem() {
        QFETCH(int, line);
        QFETCH(bool, scrollBar);
        QStringList lines;
        for (int i = 0; i < 48; ++i)
            lines << QString("%1%1 line %2\twith a tab").arg(QChar(u'A' + i % 26)).arg(i);
        const QString text = lines.join('\n');
        auto dlg = Start();
        CInputField* field = Field(*dlg);
        QWidget* viewport = field->viewport();
        Paste(text);
        Key(Qt::Key_Home, Qt::ControlModifier);
        if (scrollBar) {
            field->verticalScrollBar()->setValue(field->verticalScrollBar()->maximum());
        } else {
            for (int i = 0; i < line; ++i)
                Key(Qt::Key_Down);
        }
        QAccessibleTextInterface* reader =
            QAccessible::queryAccessibleInterface(field)->textInterface();
        QVERIFY(reader);
        const QRect shown(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
        const auto lineStart = [&](int n) { return static_cast<int>(text.indexOf(lines[n])); };
        const auto caretAt = [&](int offset) {
            QTextCursor cursor(field->document());
            cursor.setPosition(offset);
            const QRect r = field->cursorRect(cursor);
            return QRect(viewport->mapToGlobal(r.topLeft()), r.size());
        };

        // The first character, one inside, and the tab.
        const int start = lineStart(line);
        const int tab = static_cast<int>(lines[line].indexOf('\t'));
        for (const int offset : {start, start + 3, start + tab}) {
            const QRect r = reader->characterRect(offset);
            const QRect caret = caretAt(offset);
            QCOMPARE(r.topLeft(), caret.topLeft());
            QCOMPARE(r.height(), caret.height());
            // As wide as the character: the next one starts where it ends.
            QCOMPARE(r.left() + r.width(), caretAt(offset + 1).left());
            QVERIFY(shown.contains(r));
            for (const QPoint at : {r.topLeft(), r.center(), r.bottomRight()})
                QCOMPARE(reader->offsetAtPoint(at), offset);
        }
        if (line > 0) {
            const QRect above = reader->characterRect(lineStart(line - 1));
            QCOMPARE(above.topLeft(), caretAt(lineStart(line - 1)).topLeft());
            QVERIFY(above.bottom() < reader->characterRect(start).top());
        }
        // Past a line's end, and outside the field, there is no character.
        const QRect lineEnd = reader->characterRect(start + static_cast<int>(lines[line].size()));
        QCOMPARE(reader->offsetAtPoint(QPoint(shown.right() - 1, lineEnd.center().y())), -1);
        QCOMPARE(reader->offsetAtPoint(shown.topLeft() - QPoint(5, 5)), -1);

        // A click where the character is said to be puts the caret before it.
        const QRect first = reader->characterRect(start);
        QTest::mouseClick(viewport, Qt::LeftButton, {},
                          viewport->mapFromGlobal(QPoint(first.left() + 1, first.center().y())));
        QCOMPARE(field->textCursor().position(), start);
    }

    // Caret tracking: wherever the caret goes, by key or by mouse, screen readers are told
    // its position, and the rectangle there is where the field draws the caret.
    void caretIsTrackedWhereItIs() {
        QStringList lines;
        for (int i = 0; i < 60; ++i)
            lines << "line " + QString::number(i);
        auto dlg = Start();
        CInputField* field = Field(*dlg);
        QWidget* viewport = field->viewport();
        Paste(lines.join('\n'));
        QAccessibleTextInterface* reader =
            QAccessible::queryAccessibleInterface(field)->textInterface();
        QVERIFY(reader);
        const auto check = [&](const char* move) {
            const int position = field->textCursor().position();
            QVERIFY2(reader->cursorPosition() == position, move);
            const QRect caret = field->cursorRect();
            QVERIFY2(viewport->rect().contains(caret.center()), move);
            QVERIFY2(reader->characterRect(position).topLeft() ==
                         viewport->mapToGlobal(caret.topLeft()),
                     move);
        };
        check("pasted, at the end");
        Type(*dlg, "x");
        check("typed at the end");
        Key(Qt::Key_Home, Qt::ControlModifier);
        check("Ctrl+Home");
        for (int i = 0; i < 20; ++i)
            Key(Qt::Key_Down);
        check("Down to line 20");
        Key(Qt::Key_PageDown);
        check("PageDown");
        Key(Qt::Key_End);
        check("End");
        Key(Qt::Key_Up, Qt::ShiftModifier);
        check("Shift+Up");
        QTest::mouseClick(viewport, Qt::LeftButton, {},
                          PointAt(*field, static_cast<int>(lines[0].size()) + 3));
        check("click");
        reader->setCursorPosition(static_cast<int>(lines.join('\n').indexOf("line 45")));
        check("set by the screen reader");
    }

    // What Process learns from pasted text is what parrotix-cli learns from its bytes.
    void processLearnsWhatTheCliLearns_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("every kind of line break") << QByteArray(
            "The cat sat.\nThe dog\r\nran. A cat\rsat\xe2\x80\xa8still. The\xe2\x80\xa9"
            "dog\tbarked at\xc2\xa0the cat!\r\n\r\nThe end\n");
        QByteArray lines;
        for (int i = 0; i < 3000; ++i)
            lines += i % 3 == 0 ? "A bird sang.\r\n" : i % 3 == 1 ? "The cat\rran\n" : "to it.\t";
        QTest::newRow("many lines") << lines;
        QTest::newRow("long lines")
            << QByteArray("The dog ran after the cat. ").repeated(2000) + "\r\n" +
                   QByteArray("A bird sang to the dog\t").repeated(2000) + ".";
    }

    void processLearnsWhatTheCliLearns() {
        QFETCH(QByteArray, bytes);
        auto dlg = Start();
        Field(*dlg)->setFocus();
        Paste(QString::fromUtf8(bytes));
        Click(*dlg, kIdProcess);
        QCOMPARE(FieldText(*dlg), "");
        Click(*dlg, kIdSaveNow);
        QCOMPARE(m_boxes.Texts().last(), "Memory file written to disk.");

        const QString cliMemory = m_dataDir->filePath("cli.dat");
        QProcess learn;
        learn.start(QStringLiteral(PARROTIX_CLI), {"--memory", cliMemory, "learn"});
        QVERIFY(learn.waitForStarted());
        learn.write(bytes);
        learn.closeWriteChannel();
        QVERIFY(learn.waitForFinished(60000));
        QCOMPARE(learn.readAllStandardError(), QByteArray());
        QCOMPARE(learn.exitCode(), 0);
        const QByteArray learned = ReadAll(cliMemory);
        QVERIFY(learned.contains("\ncat\n---\n"));
        QCOMPARE(ReadAll(m_memoryPath), learned);
    }
};

QTEST_MAIN(InputFieldTest)
#include "input_field_test.moc"
