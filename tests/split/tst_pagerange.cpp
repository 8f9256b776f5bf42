/*
 * Pins down how page range text typed by a user turns into page indexes, one stage at a time.
 * NumberRule reads a single integer, _readRangeGroups cuts the text at semicolons and line breaks,
 * _expandRangeGroup turns one group into page entries, and resolvePageEntry maps an entry to an
 * index counted from 0. Qt Test fills a table from each slot ending in _data and then runs the
 * slot of the same name once per row. The stages are called separately with literal input, so the
 * rows share no state and can run in any order.
 */
#include "split/NumberRule.h"
#include "split/PageRange.h"

#include <QTest>

class TestPageRange : public QObject
{
    Q_OBJECT

private slots:
    void numberRule_data();
    void numberRule();
    void numberRuleMessages();

    void readGroups_data();
    void readGroups();

    void expandGroup_data();
    void expandGroup();
    void boundFailureNamesTheBound();
    void hugeRangeIsBoundedByPageCount();

    void resolveEntry_data();
    void resolveEntry();
};

void TestPageRange::numberRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("plain") << "5" << true << 5;
    QTest::newRow("leading blanks") << "   5" << true << 5;
    QTest::newRow("plus") << "+5" << true << 5;
    QTest::newRow("minus") << "-12" << true << -12;
    QTest::newRow("blank then sign") << " -3" << true << -3;
    QTest::newRow("dollar hex") << "$A" << true << 10;
    QTest::newRow("0x hex") << "0xA" << true << 10;
    QTest::newRow("0X hex") << "0X1f" << true << 31;
    QTest::newRow("x hex") << "xff" << true << 255;
    QTest::newRow("X hex") << "XFF" << true << 255;
    // Eight hex digits are taken as a 32-bit pattern, so $FFFFFFFF is -1 and $80000000 is the
    // smallest int. Decimal text has no such wrap: 2147483648 is rejected below.
    QTest::newRow("hex all ones is -1") << "$FFFFFFFF" << true << -1;
    QTest::newRow("hex sign bit") << "$80000000" << true << int(INT32_MIN);
    QTest::newRow("negated hex") << "-$A" << true << -10;
    QTest::newRow("eight hex digits") << "$0000000A" << true << 10;
    QTest::newRow("int max") << "2147483647" << true << int(INT32_MAX);
    QTest::newRow("int min") << "-2147483648" << true << int(INT32_MIN);
    QTest::newRow("leading zeros") << "0007" << true << 7;
    QTest::newRow("zero") << "0" << true << 0;

    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "   " << false << 0;
    QTest::newRow("trailing blank") << "5 " << false << 0;
    QTest::newRow("tab before") << "\t5" << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("two signs") << "+-5" << false << 0;
    QTest::newRow("blank after sign") << "- 5" << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("digits then letter") << "5a" << false << 0;
    QTest::newRow("hex prefix only") << "$" << false << 0;
    QTest::newRow("0x only") << "0x" << false << 0;
    // The limit is on the number of digits, not on the value: this would be 10, just like the
    // accepted $0000000A, but it has nine digits.
    QTest::newRow("nine hex digits") << "$00000000A" << false << 0;
    QTest::newRow("bad hex digit") << "$G" << false << 0;
    QTest::newRow("above int max") << "2147483648" << false << 0;
    QTest::newRow("below int min") << "-2147483649" << false << 0;
    QTest::newRow("huge") << "99999999999999999999999" << false << 0;
    QTest::newRow("quoted") << "'4'" << false << 0;
    QTest::newRow("decimal point") << "1.5" << false << 0;
    // U+0665 is a decimal digit to QChar::isDigit(), so a parser built on that call would wrongly
    // accept it. The rule takes ASCII digits only.
    QTest::newRow("arabic digits") << QString::fromUtf8("\u0665") << false << 0;
}

void TestPageRange::numberRule()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);

    // No row expects 12345, so a tryParse that returned true without setting its result would fail
    // the comparison below. What it leaves there after a failure is not checked.
    int parsed = 12345;
    QCOMPARE(NumberRule::tryParse(text, parsed), valid);
    if (valid) {
        QCOMPARE(parsed, value);
        QCOMPARE(NumberRule::strToInt(text), value);
    } else {
        // strToInt must throw for exactly the rows tryParse refuses; the two may not drift apart.
        QVERIFY_THROWS_EXCEPTION(NumberRule::ConvertError, NumberRule::strToInt(text));
    }
}

void TestPageRange::numberRuleMessages()
{
    try {
        NumberRule::strToInt(QStringLiteral("4 "));
        QFAIL("no error");
    } catch (const NumberRule::ConvertError &e) {
        QCOMPARE(e.message(), QStringLiteral("'4 ' is not a valid integer value"));
    }
    try {
        // The %1 belongs to the input and must come out unchanged. A message built with chained
        // arg() calls would put the second argument into it, because arg() replaces the lowest
        // numbered marker it finds.
        NumberRule::toIntegerValue(QStringLiteral("x%1y"));
        QFAIL("no error");
    } catch (const NumberRule::ConvertError &e) {
        QCOMPARE(e.message(), QStringLiteral("'x%1y' is not a valid integer value for Integer type"));
    }
}

void TestPageRange::readGroups_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("groups");

    QTest::newRow("hint example") << "1-4,6,9-10;5,6;12;20-21,23;"
                                  << QStringList{"1-4,6,9-10", "5,6", "12", "20-21,23"};
    // Empty pieces produce no group, so stray semicolons do not shift the numbering of later
    // groups.
    QTest::newRow("empty pieces vanish") << ";;3;;" << QStringList{"3"};
    QTest::newRow("empty text") << "" << QStringList{};
    QTest::newRow("semicolons only") << ";;;" << QStringList{};
    QTest::newRow("blanks are kept") << " 1 ; 2" << QStringList{" 1 ", " 2"};
    QTest::newRow("line breaks end items") << "1\r\n2;3\n\n4" << QStringList{"1", "2", "3", "4"};
    QTest::newRow("quotes keep separators") << "'1;2';3" << QStringList{"'1;2'", "3"};
    QTest::newRow("double quotes") << "\"1;2\";3" << QStringList{"\"1;2\"", "3"};
    QTest::newRow("unclosed quote runs to the end") << "1;'2;3" << QStringList{"1", "'2;3"};
    // Only the quote character that opened a quoted part closes it. The double quote here is plain
    // text, so the semicolon after it still does not split.
    QTest::newRow("other quote kind does not close") << "'1\";2';3" << QStringList{"'1\";2'", "3"};
}

void TestPageRange::readGroups()
{
    QFETCH(QString, text);
    QFETCH(QStringList, groups);
    QCOMPARE(PageRange::_readRangeGroups(text), groups);
}

void TestPageRange::expandGroup_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("pageCount");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("notices");

    const QString skipped = QStringLiteral("The following page range is invalid and was skipped: ");

    QTest::newRow("hint's first group") << "1-4,6,9-10" << 20 << QStringList{"1", "2", "3", "4", "6", "9", "10"}
                                        << QStringList{};
    QTest::newRow("order kept") << "2,1" << 10 << QStringList{"2", "1"} << QStringList{};
    QTest::newRow("duplicates kept") << "1-3,2" << 10 << QStringList{"1", "2", "3", "2"} << QStringList{};
    QTest::newRow("single range page") << "4-4" << 10 << QStringList{"4"} << QStringList{};
    // The empty piece between the two hyphens is passed over, so the bounds are 3 and 7. In the
    // next row 1 and 3 are the bounds and 5 is dropped.
    QTest::newRow("double hyphen") << "3--7" << 10 << QStringList{"3", "4", "5", "6", "7"} << QStringList{};
    QTest::newRow("third bound ignored") << "1-3-5" << 10 << QStringList{"1", "2", "3"} << QStringList{};
    // Only range bounds are converted here. A single entry is passed on as typed and gets its
    // number in resolvePageEntry, whereas the bounds $2-0x3 come out as decimal 2 and 3.
    QTest::newRow("single entries stay as typed")
        << " +5,$A,0xA" << 10 << QStringList{" +5", "$A", "0xA"} << QStringList{};
    QTest::newRow("hex bounds") << "$2-0x3" << 10 << QStringList{"2", "3"} << QStringList{};
    QTest::newRow("range cut at page count") << "9-12" << 10 << QStringList{"9", "10"} << QStringList{};
    QTest::newRow("range from zero") << "0-2" << 10 << QStringList{"1", "2"} << QStringList{};
    // A range that misses the document yields nothing and gives no notice, unlike a reversed or
    // open one, which is skipped with a notice.
    QTest::newRow("range wholly outside") << "11-14" << 10 << QStringList{} << QStringList{};
    QTest::newRow("reversed range skipped") << "7-3,1" << 10 << QStringList{"1"} << QStringList{skipped + "7-3"};
    QTest::newRow("open upper bound") << "5-" << 10 << QStringList{} << QStringList{skipped + "5-"};
    // The leading hyphen makes this a range without a lower bound, not the number -5. The rest of
    // the group is still expanded.
    QTest::newRow("open lower bound") << "-5,2" << 10 << QStringList{"2"} << QStringList{skipped + "-5"};
    QTest::newRow("lone hyphen") << "-" << 10 << QStringList{} << QStringList{skipped + "-"};
    QTest::newRow("lone comma") << "," << 10 << QStringList{} << QStringList{};
    QTest::newRow("quoted comma stays one entry") << "'1,2'" << 10 << QStringList{"'1,2'"} << QStringList{};
    QTest::newRow("empty document") << "1-3" << 0 << QStringList{} << QStringList{};
}

void TestPageRange::expandGroup()
{
    QFETCH(QString, group);
    QFETCH(int, pageCount);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, notices);

    QStringList seen;
    // The callback fills seen during this call, so the notices can be compared only afterwards.
    QCOMPARE(PageRange::_expandRangeGroup(group, pageCount, [&](const QString &m) { seen.append(m); }), entries);
    QCOMPARE(seen, notices);
}

void TestPageRange::boundFailureNamesTheBound()
{
    // A bound that is present but not a number throws instead of giving a notice, and the message
    // quotes that bound, not the group. "1 - 3" splits into "1 " and " 3"; the trailing blank
    // makes the first one invalid. Quotes typed around a bound stay part of it, hence the doubled
    // ones in the third message.
    const struct
    {
        const char *group;
        const char *message;
    } cases[] = {
        {"1 - 3", "'1 ' is not a valid integer value"},
        {"1-4 ", "'4 ' is not a valid integer value"},
        {"1-'4'", "''4'' is not a valid integer value"},
        {"a-b", "'a' is not a valid integer value"},
    };
    for (const auto &c : cases) {
        try {
            PageRange::_expandRangeGroup(QString::fromUtf8(c.group), 10, {});
            QFAIL(c.group);
        } catch (const NumberRule::ConvertError &e) {
            QCOMPARE(e.message(), QString::fromUtf8(c.message));
        }
    }
}

void TestPageRange::hugeRangeIsBoundedByPageCount()
{
    // Ranges must be cut to the three pages before they are walked, or the first would produce two
    // billion entries. The second ends at the largest int, where a loop counting past its last
    // value would overflow.
    const QStringList entries =
        PageRange::_expandRangeGroup(QStringLiteral("1-2000000000,2147483640-2147483647"), 3, {});
    QCOMPARE(entries, (QStringList{"1", "2", "3"}));
}

void TestPageRange::resolveEntry_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("index");

    QTest::newRow("first page") << "1" << 0;
    QTest::newRow("last page") << "10" << 9;
    QTest::newRow("beyond the end") << "11" << -1;
    // Entries count from 1 and indexes from 0, so 0 has no page. Anything outside 1 to 10 gives
    // -1, including $FFFFFFFF, which parses as -1.
    QTest::newRow("zero") << "0" << -1;
    QTest::newRow("plus zero") << "+0" << -1;
    QTest::newRow("negative hex") << "$FFFFFFFF" << -1;
    QTest::newRow("blank before") << " 5" << 4;
    QTest::newRow("plus") << "+5" << 4;
    QTest::newRow("hex") << "$A" << 9;
}

void TestPageRange::resolveEntry()
{
    QFETCH(QString, entry);
    QFETCH(int, index);
    QCOMPARE(PageRange::resolvePageEntry(entry, 10), index);
}

// This main creates no application object, so code tested here must not need one or an event loop.
QTEST_APPLESS_MAIN(TestPageRange)
#include "tst_pagerange.moc"
