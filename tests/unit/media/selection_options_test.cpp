/*
 * Checks how track lists and the playback rate become menu options. The tests fill MediaTracks or
 * PlayerChoices by hand, pass them to the static SelectionOptions functions and compare labels,
 * values and the current mark. The track ids "auto" and "no" are pseudo entries that are dropped
 * or relabelled, so positions in the result differ from those in the input.
 */
#include "services/media/selection_options.h"

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

// Title and language default to nullopt, which is not the same as an empty title: the label test
// uses both forms.
MediaTrack track(const QString &id, std::optional<QString> title = std::nullopt, std::optional<QString> language = std::nullopt)
{
    return {id, title, language};
}

const MediaTrack automatic = track(QStringLiteral("auto"));
const MediaTrack none = track(QStringLiteral("no"));

// Keeps only the labels, in order, so one comparison covers both the wording and which entries
// were dropped.
QStringList labels(const QList<SelectionOption> &options)
{
    QStringList out;
    for (const auto &o : options)
        out << o.label;
    return out;
}

TEST(SelectionOptionsTest, ChoicesAppearOnlyWithMoreThanThePseudoEntries)
{
    struct Case {
        int audioEntries;
        int subtitleEntries;
        bool withAudios;
        bool withSubtitles;
    };
    // The lists count "auto" and "no": one real audio track makes three entries.
    const Case cases[] = {{0, 0, false, false}, {3, 3, false, true}, {4, 2, true, false}, {5, 4, true, true}};
    // Audio needs four entries, so two real tracks to choose between. Subtitles need three, so one
    // real track is enough, since turning it off is the other choice. {3, 3} therefore gives false
    // for audio and true for subtitles.
    for (const Case &c : cases) {
        MediaTracks tracks;
        // These ids are plain numbers from "0", so the answer depends on the length of the list
        // and not on finding "auto" or "no" in it.
        for (int i = 0; i < c.audioEntries; ++i)
            tracks.audio << track(QString::number(i));
        for (int i = 0; i < c.subtitleEntries; ++i)
            tracks.subtitle << track(QString::number(i));
        EXPECT_EQ(SelectionOptions::withAudios(tracks), c.withAudios) << c.audioEntries;
        EXPECT_EQ(SelectionOptions::withSubtitles(tracks), c.withSubtitles) << c.subtitleEntries;
    }
}

TEST(SelectionOptionsTest, TrackLabelsFallBackFromTitleToLanguageToTheId)
{
    PlayerChoices choices;
    choices.tracks.audio = {automatic, none, track(QStringLiteral("1"), QStringLiteral("Director")),
                            track(QStringLiteral("2"), std::nullopt, QStringLiteral("jpn")), track(QStringLiteral("3"), QString())};
    choices.tracks.subtitle = {automatic, none, track(QStringLiteral("1"), QStringLiteral("English")),
                               track(QStringLiteral("2"), std::nullopt, QStringLiteral("chi")), track(QStringLiteral("3"))};
    choices.audioId = QStringLiteral("2");
    choices.subtitleId = QStringLiteral("no");

    const auto audio = SelectionOptions::build(Selection::audio, choices);
    EXPECT_EQ(labels(audio), (QStringList{QStringLiteral("Director"), QStringLiteral("jpn"), QStringLiteral("音轨3")}));
    // Track "2" is at index 1 because both pseudo entries are gone from the audio list. The
    // current mark follows audioId.
    EXPECT_EQ(audio.at(1).value, QStringLiteral("2"));
    EXPECT_TRUE(audio.at(1).current);
    EXPECT_FALSE(audio.at(0).current);

    // "no" stays as the way to turn subtitles off; "auto" goes.
    const auto subtitles = SelectionOptions::build(Selection::subtitle, choices);
    EXPECT_EQ(labels(subtitles), (QStringList{QStringLiteral("关闭字幕"), QStringLiteral("English"), QStringLiteral("chi"),
                                              QStringLiteral("字幕3")}));
    EXPECT_TRUE(subtitles.at(0).current);
}

TEST(SelectionOptionsTest, PseudoEntriesAreRecognisedInAnyCase)
{
    PlayerChoices choices;
    choices.tracks.audio = {track(QStringLiteral("AUTO")), track(QStringLiteral("No")), track(QStringLiteral("1"))};
    choices.tracks.subtitle = {track(QStringLiteral("Auto")), track(QStringLiteral("1"))};
    EXPECT_EQ(labels(SelectionOptions::build(Selection::audio, choices)), QStringList{QStringLiteral("音轨1")});
    EXPECT_EQ(labels(SelectionOptions::build(Selection::subtitle, choices)), QStringList{QStringLiteral("字幕1")});
}

TEST(SelectionOptionsTest, TheCurrentRateIsComparedWithTwoDecimals)
{
    const QStringList rates{QStringLiteral("0.75"), QStringLiteral("1.0"), QStringLiteral("1.25"), QStringLiteral("1.5"),
                            QStringLiteral("2.0")};
    struct Case {
        double rate;
        int current; // -1: none
    };
    // 1.249 becomes 1.25 at two decimals and marks index 2, though the doubles differ. 1.1 and 3.0
    // match no offered rate, so nothing is marked.
    const Case cases[] = {{1.0, 1}, {0.75, 0}, {1.249, 2}, {2.0, 4}, {1.1, -1}, {3.0, -1}};
    for (const Case &c : cases) {
        PlayerChoices choices;
        choices.rate = c.rate;
        const auto options = SelectionOptions::build(Selection::speed, choices);
        EXPECT_EQ(labels(options), rates);
        // Checks each option, so a second one marked by mistake fails too. With -1 no index
        // matches and all must be unmarked.
        for (int i = 0; i < options.size(); ++i)
            EXPECT_EQ(options.at(i).current, i == c.current) << c.rate << " option " << i;
    }
    EXPECT_EQ(SelectionOptions::title(Selection::audio), QStringLiteral("选择音轨"));
    EXPECT_EQ(SelectionOptions::title(Selection::subtitle), QStringLiteral("选择字幕"));
    EXPECT_EQ(SelectionOptions::title(Selection::speed), QStringLiteral("选择速率"));
}

// The entry that turns subtitles off comes from a "no" track in the list. With empty lists it
// isn't added, so even the subtitle options are empty.
TEST(SelectionOptionsTest, NoTracksGiveNoTrackOptions)
{
    const PlayerChoices empty;
    EXPECT_TRUE(SelectionOptions::build(Selection::audio, empty).isEmpty());
    EXPECT_TRUE(SelectionOptions::build(Selection::subtitle, empty).isEmpty());
}

} // namespace
