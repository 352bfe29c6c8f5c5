/*
 * Turns the player's tracks and rate into the option lists of the video page and decides whether
 * the track lists offer a real choice. build() picks the branch for the requested list, filters
 * the entries, labels them and marks the one matching the ids or rate in PlayerChoices. Nothing is
 * kept between calls, so a list is as current as the choices passed in.
 */
#include "services/media/selection_options.h"

namespace varnok {

namespace {

QString rateText(double rate)
{
    // "1.0" keeps one decimal, the others as many as they need.
    QString text = QString::number(rate, 'f', 2);
    // 1.50 becomes "1.5" and 1.25 stays as it is, while 1.00 stops at "1.0" because the second
    // condition protects the last zero after the point.
    while (text.endsWith(QLatin1Char('0')) && !text.endsWith(QLatin1String(".0")))
        text.chop(1);
    return text;
}

QString trackLabel(const MediaTrack &track, const QString &fallbackPrefix)
{
    if (track.title && !track.title->isEmpty())
        return *track.title;
    if (track.language && !track.language->isEmpty())
        return *track.language;
    return fallbackPrefix + track.id;
}

} // namespace

QString SelectionOptions::title(Selection selection)
{
    switch (selection) {
    case Selection::audio:
        return QStringLiteral("选择音轨");
    case Selection::subtitle:
        return QStringLiteral("选择字幕");
    case Selection::speed:
        return QStringLiteral("选择速率");
    }
    return {};
}

QList<double> SelectionOptions::rates()
{
    return {0.75, 1.0, 1.25, 1.5, 2.0};
}

QList<SelectionOption> SelectionOptions::build(Selection selection, const PlayerChoices &choices)
{
    QList<SelectionOption> options;
    switch (selection) {
    case Selection::speed: {
        // Both sides are compared as two-decimal texts, so a player rate of 1.2500001 still marks
        // 1.25. A rate outside the list, such as 1.1, marks nothing.
        const QString current = QString::number(choices.rate, 'f', 2);
        for (double rate : rates())
            options.append({rateText(rate), rateText(rate), QString::number(rate, 'f', 2) == current});
        break;
    }
    case Selection::subtitle:
        for (const MediaTrack &track : choices.tracks.subtitle) {
            if (track.id.toLower() == QLatin1String("auto"))
                continue;
            const QString label = track.id == QLatin1String("no") ? QStringLiteral("关闭字幕") : trackLabel(track, QStringLiteral("字幕"));
            options.append({label, track.id, track.id == choices.subtitleId});
        }
        break;
    case Selection::audio:
        for (const MediaTrack &track : choices.tracks.audio) {
            const QString id = track.id.toLower();
            if (id == QLatin1String("auto") || id == QLatin1String("no"))
                continue;
            options.append({trackLabel(track, QStringLiteral("音轨")), track.id, track.id == choices.audioId});
        }
        break;
    }
    return options;
}

bool SelectionOptions::withAudios(const MediaTracks &tracks)
{
    // With "auto" and "no" counted in, four entries mean two real tracks.
    return tracks.audio.size() > 3;
}

bool SelectionOptions::withSubtitles(const MediaTracks &tracks)
{
    // Three entries here are "auto", "no" and one real track, which is already a choice because
    // subtitles can be turned off.
    return tracks.subtitle.size() > 2;
}

} // namespace varnok
