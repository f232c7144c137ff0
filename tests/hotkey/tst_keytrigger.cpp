// Keys in the desktop portal's shortcut form, both ways.
#include "hotkey/keytrigger.h"

#include <QtTest>

// The tests split by direction: keys and triggers that convert both ways, spellings that are only
// read, keys that can't be written, and text that can't be read.
class tst_KeyTrigger : public QObject
{
    Q_OBJECT

private slots:
    void bothWays_data();
    void bothWays();
    void readOnly_data();
    void readOnly();
    void unwritable_data();
    void unwritable();
    void unreadable_data();
    void unreadable();
};

// The trigger is compared exactly with what triggerOf() writes, so each row needs its one written
// spelling, including case and modifier order.
void tst_KeyTrigger::bothWays_data()
{
    QTest::addColumn<QKeyCombination>("key");
    QTest::addColumn<QString>("trigger");

    QTest::newRow("letter as the lower-case keysym")
        << QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_F)
        << QStringLiteral("CTRL+ALT+f");
    QTest::newRow("Shift does not make the letter upper-case")
        << QKeyCombination(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, Qt::Key_F)
        << QStringLiteral("CTRL+ALT+SHIFT+f");
    QTest::newRow("Meta is LOGO, function keys by number")
        << QKeyCombination(Qt::MetaModifier, Qt::Key_F12) << QStringLiteral("LOGO+F12");
    QTest::newRow("digit") << QKeyCombination(Qt::AltModifier, Qt::Key_5)
                           << QStringLiteral("ALT+5");
    // The plus sign separates the parts of a trigger, so the key itself appears by name.
    QTest::newRow("punctuation by its keysym name")
        << QKeyCombination(Qt::ControlModifier, Qt::Key_Plus) << QStringLiteral("CTRL+plus");
    // Next is the X keysym name for Page Down.
    QTest::newRow("named key in keysym spelling")
        << QKeyCombination(Qt::ShiftModifier, Qt::Key_PageDown) << QStringLiteral("SHIFT+Next");
    QTest::newRow("no modifier") << QKeyCombination(Qt::Key_Pause) << QStringLiteral("Pause");
}

void tst_KeyTrigger::bothWays()
{
    QFETCH(QKeyCombination, key);
    QFETCH(QString, trigger);

    QCOMPARE(triggerOf(key), trigger);
    QCOMPARE(keyOfTrigger(trigger), std::optional<QKeyCombination>(key));
}

// These spellings are accepted but not written: CTRL+ALT+F reads as the same key as CTRL+ALT+f,
// and triggerOf() gives the latter.
void tst_KeyTrigger::readOnly_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QKeyCombination>("key");

    const QKeyCombination ctrlAltF(Qt::ControlModifier | Qt::AltModifier, Qt::Key_F);
    QTest::newRow("upper-case letter") << QStringLiteral("CTRL+ALT+F") << ctrlAltF;
    QTest::newRow("modifiers in any case and order") << QStringLiteral("alt+Ctrl+f") << ctrlAltF;
    QTest::newRow("keysym name in any case")
        << QStringLiteral("SHIFT+return") << QKeyCombination(Qt::ShiftModifier, Qt::Key_Return);
}

void tst_KeyTrigger::readOnly()
{
    QFETCH(QString, trigger);
    QFETCH(QKeyCombination, key);

    QCOMPARE(keyOfTrigger(trigger), std::optional<QKeyCombination>(key));
}

void tst_KeyTrigger::unwritable_data()
{
    QTest::addColumn<QKeyCombination>("key");

    // The keypad modifier makes the difference here, since Key_5 with Alt is written as ALT+5
    // above.
    QTest::newRow("keypad key") << QKeyCombination(Qt::KeypadModifier, Qt::Key_5);
    QTest::newRow("key without a keysym name here") << QKeyCombination(Qt::Key_VolumeUp);
    QTest::newRow("letter outside ASCII")
        << QKeyCombination(Qt::ControlModifier, Qt::Key_Adiaeresis);
}

void tst_KeyTrigger::unwritable()
{
    QFETCH(QKeyCombination, key);

    // An empty string is how triggerOf() reports a key it can't express, so callers must check for
    // it.
    QCOMPARE(triggerOf(key), QString());
}

void tst_KeyTrigger::unreadable_data()
{
    QTest::addColumn<QString>("trigger");

    QTest::newRow("NumLock, a modifier the toolkit has no key for") << QStringLiteral("NUM+a");
    QTest::newRow("modifiers without a key") << QStringLiteral("CTRL+");
    // Qt's function keys run from F1 to F35; this row and the next lie just outside either end.
    QTest::newRow("function key beyond F35") << QStringLiteral("F36");
    QTest::newRow("function key zero") << QStringLiteral("F0");
    // The trigger form calls this modifier LOGO, as in LOGO+F12.
    QTest::newRow("the toolkit's spelling of Meta") << QStringLiteral("Meta+F");
    QTest::newRow("letter outside ASCII") << QStringLiteral("CTRL+\u00e4");
}

void tst_KeyTrigger::unreadable()
{
    QFETCH(QString, trigger);

    // Unreadable text gives no value at all, rather than a key made from the parts that were
    // understood.
    QCOMPARE(keyOfTrigger(trigger), std::nullopt);
}

// The conversions need no window system, so this runs without a display.
QTEST_GUILESS_MAIN(tst_KeyTrigger)
#include "tst_keytrigger.moc"
