#pragma once

#include <QList>
#include <QString>

#include <array>
#include <concepts>
#include <optional>
#include <type_traits>

namespace varnok {

// Names of an enumeration's values in declaration order, for the stored form
// (the value's name) and the text form ("Type.value"). Specialised next to
// each enumeration.
template <typename E>
struct EnumTraits;

template <typename E>
concept NamedEnum = requires {
    { EnumTraits<E>::typeName } -> std::convertible_to<const char *>;
    EnumTraits<E>::names;
};

template <NamedEnum E>
constexpr int enumIndex(E value)
{
    return static_cast<int>(value);
}

// Also serves enumerations wrapped in a class with a nested `Value`.
template <NamedEnum E>
constexpr E enumFromIndex(int index)
{
    if constexpr (std::is_enum_v<E>)
        return static_cast<E>(index);
    else
        return E(static_cast<typename E::Value>(index));
}

template <NamedEnum E>
const QList<E> &enumValues()
{
    static const QList<E> values = [] {
        QList<E> list;
        for (size_t i = 0; i < EnumTraits<E>::names.size(); ++i)
            list << enumFromIndex<E>(int(i));
        return list;
    }();
    return values;
}

// "admin"
template <NamedEnum E>
QString enumName(E value)
{
    return QLatin1String(EnumTraits<E>::names.at(size_t(enumIndex(value))));
}

// "LocalRole.admin"
template <NamedEnum E>
QString enumToString(E value)
{
    return QLatin1String(EnumTraits<E>::typeName) + QLatin1Char('.') + enumName(value);
}

// Exact, case-sensitive; nothing for a text that names no value.
template <NamedEnum E>
std::optional<E> enumFromName(const QString &name)
{
    const auto &names = EnumTraits<E>::names;
    for (size_t i = 0; i < names.size(); ++i)
        if (name == QLatin1String(names[i]))
            return enumFromIndex<E>(int(i));
    return std::nullopt;
}

// The value names joined by ", ", as conversion errors list them.
template <NamedEnum E>
QString enumNameList()
{
    QStringList names;
    for (const char *n : EnumTraits<E>::names)
        names << QLatin1String(n);
    return names.join(QStringLiteral(", "));
}

} // namespace varnok
