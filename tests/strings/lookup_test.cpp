// Known texts per language through the program's own lookup, handed through
// QString as the widgets will receive them, and the UI language switched
// between two lookups.
#include <gtest/gtest.h>

#include <QChar>
#include <QString>

#include "platform/langstring.h"

namespace {

struct LangScope {
    uint16_t saved = platform::UiLangId();
    ~LangScope() { platform::SetUiLangId(saved); }
};

QString Text(uint32_t id) { return QString::fromStdU16String(LoadLangString(id)); }

struct Known {
    uint16_t lang;
    const char* start_time;  // 103
    const char* warning;     // 147
    const char* stop;        // 109
    QChar::Script script;    // of the letters of 103
};

const Known kKnown[] = {
    {1, "وقت البدء", "تحذير", "إيقاف", QChar::Script_Arabic},
    {10, "Hora de inicio", "Advertencia", "Detener", QChar::Script_Latin},
    {1028, "開始時間", "警告", "停止", QChar::Script_Han},
    {1029, "Čas začátku", "Upozornění", "Zastavit", QChar::Script_Latin},
    {1031, "Startzeit", "Warnung", "Stopp", QChar::Script_Latin},
    {1033, "Start Time", "Warning", "Stop", QChar::Script_Latin},
    {1036, "Heure de début", "Avertissement", "Arrêt", QChar::Script_Latin},
    {1041, "開始時刻", "警告", "停止", QChar::Script_Han},
    {1042, "시작 시간", "경고", "정지", QChar::Script_Hangul},
    {1046, "Hora de início", "Aviso", "Parar", QChar::Script_Latin},
    {1049, "Время начала", "Предупреждение", "Стоп", QChar::Script_Cyrillic},
    {1055, "Başlangıç Zamanı", "Uyarı", "Durdur", QChar::Script_Latin},
    {2052, "开始时间", "警告", "停止", QChar::Script_Han},
};

TEST(StringLookup, KnownTextsPerLanguage) {
    LangScope keep;
    for (const Known& k : kKnown) {
        SCOPED_TRACE(k.lang);
        platform::SetUiLangId(k.lang);
        QString start = Text(103);
        EXPECT_EQ(start, QString::fromUtf8(k.start_time));
        EXPECT_EQ(Text(147), QString::fromUtf8(k.warning));
        EXPECT_EQ(Text(109), QString::fromUtf8(k.stop));
        // The round trip through QString loses nothing.
        EXPECT_EQ(start.toStdU16String(), LoadLangString(103));
        for (QChar c : start) {
            if (!c.isLetter()) continue;
            EXPECT_EQ(c.script(), k.script) << start.toStdString();
        }
    }
}

TEST(StringLookup, JapaneseUsesKana) {
    LangScope keep;
    platform::SetUiLangId(1041);
    QString snapshot = Text(110);
    ASSERT_FALSE(snapshot.isEmpty());
    EXPECT_EQ(snapshot.at(0).script(), QChar::Script_Katakana);
}

TEST(StringLookup, SwitchingLanguageBetweenTwoLookups) {
    LangScope keep;
    for (const Known& k : kKnown) {
        SCOPED_TRACE(k.lang);
        platform::SetUiLangId(1033);
        EXPECT_EQ(Text(103), QStringLiteral("Start Time"));
        platform::SetUiLangId(k.lang);
        EXPECT_EQ(Text(103), QString::fromUtf8(k.start_time));
        platform::SetUiLangId(1033);
        EXPECT_EQ(Text(147), QStringLiteral("Warning"));
    }
    // Between two other languages, with no English lookup in between.
    platform::SetUiLangId(1031);
    EXPECT_EQ(Text(103), QStringLiteral("Startzeit"));
    platform::SetUiLangId(1041);
    EXPECT_EQ(Text(103), QString::fromUtf8("開始時刻"));
    platform::SetUiLangId(1049);
    EXPECT_EQ(Text(103), QString::fromUtf8("Время начала"));
}

TEST(StringLookup, WaitTextOnlyWhereTheTableHasIt) {
    LangScope keep;
    for (const Known& k : kKnown) {
        platform::SetUiLangId(k.lang);
        bool carried = k.lang == 1033 || k.lang == 1041 || k.lang == 1028;
        EXPECT_EQ(Text(214).isEmpty(), !carried) << k.lang;
        EXPECT_FALSE(Text(215).isEmpty()) << k.lang;
    }
}

TEST(StringLookup, FormattedMessagesInEveryLanguage) {
    // The callers fill these with printf conversions; every language must
    // take the same arguments.
    LangScope keep;
    for (const Known& k : kKnown) {
        SCOPED_TRACE(k.lang);
        platform::SetUiLangId(k.lang);
        QString disk = QString::asprintf(Text(314).toUtf8().constData(), 'E');
        EXPECT_TRUE(disk.contains(QStringLiteral("E:\\"))) << disk.toStdString();
        QString format = QString::asprintf(Text(240).toUtf8().constData(), "F");
        EXPECT_TRUE(format.contains(QLatin1Char('F'))) << format.toStdString();
        EXPECT_FALSE(format.contains(QLatin1Char('%')));
        QString locked = QString::asprintf(Text(231).toUtf8().constData(), "G:");
        EXPECT_TRUE(locked.contains(QStringLiteral("G:"))) << locked.toStdString();
        QString about = Text(411);
        EXPECT_EQ(about.count(QLatin1Char('&')), 1);
        EXPECT_TRUE(about.contains(QStringLiteral("LXR Viewer")));
        EXPECT_EQ(Text(355).count(QLatin1Char('\n')), 1);
    }
}

}  // namespace
