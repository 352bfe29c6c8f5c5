#pragma once

#include "services/boxes/key_value_box.h"

#include <memory>
#include <optional>

namespace varnok {

// The key-value preferences store (the chosen language lives here).
class Preferences {
public:
    static constexpr const char *languageKey = "language";
    static QString fileName();

    explicit Preferences(std::unique_ptr<KeyValueBox> box) : m_box(std::move(box)) {}
    static std::unique_ptr<Preferences> open(const QString &directory);

    std::optional<QString> getString(const QString &key) const { return m_box->readText(key); }
    void setString(const QString &key, const QString &value) { m_box->write(key, value); }
    void remove(const QString &key) { m_box->remove(key); }

    // The kept language code, if a choice was made.
    std::optional<QString> language() const { return getString(QLatin1String(languageKey)); }
    void setLanguage(const QString &code) { setString(QLatin1String(languageKey), code); }

private:
    std::unique_ptr<KeyValueBox> m_box;
};

} // namespace varnok
