#include "core/base/JsonFile.h"

#include "core/base/Files.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <simdjson.h>
#include <string_view>
#include <utility>

#include <unistd.h>

namespace kalto::json {

namespace {

namespace od = simdjson::ondemand;

QString qstring(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The process's one parser with the buffer its input is copied or read into: the parser reads a little
// past the end of its input, and the files are read one at a time.
struct FileParser {
    std::mutex lock;
    od::parser parser;
    std::vector<char> buffer;

    // Room for `size` bytes and the padding after them.
    void reserve(size_t size) {
        if (buffer.size() < size + simdjson::SIMDJSON_PADDING)
            buffer.resize(size + simdjson::SIMDJSON_PADDING);
    }
    std::string_view padded(size_t size) {
        std::memset(buffer.data() + size, ' ', simdjson::SIMDJSON_PADDING);
        return {buffer.data(), size};
    }

    // The bytes, copied and padded.
    std::string_view copy(QByteArrayView bytes) {
        const auto size = static_cast<size_t>(bytes.size());
        reserve(size);
        if (size > 0)
            std::memcpy(buffer.data(), bytes.data(), size);
        return padded(size);
    }

    // The whole file, read straight into the buffer and padded; no value when it cannot be read, is
    // not a regular file (a link to one counts as one) or holds more than maxFileBytes.
    std::optional<std::string_view> load(const QString &path) {
        const files::SmallFile file(path, maxFileBytes);
        if (!file.isOpen())
            return std::nullopt;
        return readWhole(file.fd(), file.size());
    }

  private:
    // Read only up to one byte past the limit, also when the file grows meanwhile.
    std::optional<std::string_view> readWhole(int fd, qint64 sizeWhenOpened) {
        constexpr size_t most = static_cast<size_t>(maxFileBytes) + 1;
        size_t size = 0;
        reserve(std::min(static_cast<size_t>(sizeWhenOpened) + 1, most));
        for (;;) {
            const size_t room = std::min(buffer.size() - simdjson::SIMDJSON_PADDING, most) - size;
            const ssize_t got = ::read(fd, buffer.data() + size, room);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return std::nullopt;
            if (got == 0)
                break;
            size += static_cast<size_t>(got);
            if (size > static_cast<size_t>(maxFileBytes))
                return std::nullopt;
            if (static_cast<size_t>(got) == room)
                reserve(std::min(size * 2, most));
        }
        return padded(size);
    }
};

FileParser &fileParser() {
    static FileParser instance;
    return instance;
}

bool valueOf(od::value value, int depth, QJsonValue &out);

// An object's members; false on a syntax error or a repeated name.
bool objectOf(od::object object, int depth, QJsonObject &out) {
    for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key))
            return false;
        const QString name = qstring(key);
        if (out.contains(name))
            return false;
        od::value value;
        if (field.value().get(value))
            return false;
        QJsonValue member;
        if (!valueOf(value, depth + 1, member))
            return false;
        out.insert(name, member);
    }
    return true;
}

// Any value, read whole (so that everything in the file is checked, also what the caller ignores).
bool valueOf(od::value value, int depth, QJsonValue &out) {
    if (depth > maxDepth)
        return false;
    od::json_type type;
    if (value.type().get(type))
        return false;
    switch (type) {
    case od::json_type::object: {
        od::object object;
        QJsonObject members;
        if (value.get_object().get(object) || !objectOf(object, depth, members))
            return false;
        out = members;
        return true;
    }
    case od::json_type::array: {
        od::array array;
        if (value.get_array().get(array))
            return false;
        QJsonArray elements;
        for (auto element : array) {
            od::value v;
            QJsonValue e;
            if (element.get(v) || !valueOf(v, depth + 1, e))
                return false;
            elements.append(e);
        }
        out = elements;
        return true;
    }
    case od::json_type::number: {
        double d = 0;
        if (value.get_double().get(d))
            return false;
        out = d;
        return true;
    }
    case od::json_type::string: {
        std::string_view s;
        if (value.get_string().get(s))
            return false;
        out = qstring(s);
        return true;
    }
    case od::json_type::boolean: {
        bool b = false;
        if (value.get_bool().get(b))
            return false;
        out = b;
        return true;
    }
    case od::json_type::null: {
        bool null = false;
        if (value.is_null().get(null) || !null)
            return false;
        out = QJsonValue(QJsonValue::Null);
        return true;
    }
    }
    return false;
}

enum class Member { from, to, who, other, broken };

// Which member of a turn a field is. The key is compared as it stands in the file, and unescaped only
// when it is not plainly one of the three names (an escaped "fr\u006fm" is "from" too); `key` is then
// the unescaped name.
Member memberOf(od::field &field, std::string_view &key) {
    const od::raw_json_string raw = field.key();
    if (raw.unsafe_is_equal("from"))
        return Member::from;
    if (raw.unsafe_is_equal("to"))
        return Member::to;
    if (raw.unsafe_is_equal("who"))
        return Member::who;
    if (field.unescaped_key().get(key))
        return Member::broken;
    if (key == "from")
        return Member::from;
    if (key == "to")
        return Member::to;
    if (key == "who")
        return Member::who;
    return Member::other;
}

// The side a turn's "who" names: one of the two texts of sideText(). Plainly written (as the app writes
// them) they are recognised as they stand in the file; only another text is unescaped and compared.
std::optional<Side> sideIn(od::value &value) {
    const std::string_view token = value.raw_json_token();
    od::raw_json_string plain;
    if (token.starts_with("\"host\""))
        return value.get_raw_json_string().get(plain) ? std::nullopt : std::optional(Side::host);
    if (token.starts_with("\"guests\""))
        return value.get_raw_json_string().get(plain) ? std::nullopt : std::optional(Side::guests);
    std::string_view text;
    if (value.get_string().get(text))
        return std::nullopt;
    if (text == "host")
        return Side::host;
    if (text == "guests")
        return Side::guests;
    return std::nullopt;
}

// A list of turns at `depth`, read into values; false unless every element is a turn.
bool turnsOf(od::value value, int depth, std::vector<Turn> &turns) {
    od::array array;
    // Not counted first: a second pass over the array costs more than growing the list.
    if (value.get_array().get(array))
        return false;
    for (auto element : array) {
        od::object object;
        if (element.get_object().get(object))
            return false;
        std::optional<double> from;
        std::optional<double> to;
        std::optional<Side> who;
        QJsonObject others; // members a turn does not have, only checked
        for (auto field : object) {
            od::field f;
            if (std::move(field).get(f))
                return false;
            std::string_view key;
            const Member member = memberOf(f, key);
            if (member == Member::broken)
                return false;
            od::value &v = f.value();
            if (member == Member::from || member == Member::to) {
                auto &slot = member == Member::from ? from : to;
                double d = 0;
                if (slot || v.get_double().get(d))
                    return false;
                slot = d;
            } else if (member == Member::who) {
                if (who)
                    return false;
                who = sideIn(v);
                if (!who)
                    return false;
            } else {
                const QString name = qstring(key);
                QJsonValue ignored;
                if (others.contains(name) || !valueOf(v, depth + 2, ignored))
                    return false;
                others.insert(name, QJsonValue::Null);
            }
        }
        if (!from || !to || !who)
            return false;
        turns.push_back(Turn{*from, *to, *who});
    }
    return true;
}

// The file's text, already in the parser's buffer and padded, as an object; the parser's lock is held.
std::optional<QJsonObject> parseObject(FileParser &p, std::string_view input, QStringView turnsKey,
                                       std::optional<std::vector<Turn>> *turns) {
    od::document document;
    if (p.parser.iterate(input, p.buffer.size()).get(document))
        return std::nullopt;
    od::object top;
    if (document.get_object().get(top))
        return std::nullopt;
    QJsonObject object;
    bool turnsSeen = false;
    for (auto field : top) {
        std::string_view key;
        od::value value;
        if (field.unescaped_key().get(key) || field.value().get(value))
            return std::nullopt;
        const QString name = qstring(key);
        if (object.contains(name))
            return std::nullopt;
        if (turns && name == turnsKey) {
            if (turnsSeen)
                return std::nullopt;
            turnsSeen = true;
            od::json_type type;
            if (value.type().get(type))
                return std::nullopt;
            if (type == od::json_type::array) {
                std::vector<Turn> list;
                if (!turnsOf(value, 2, list))
                    return std::nullopt;
                *turns = std::move(list);
                continue;
            }
        }
        QJsonValue member;
        if (!valueOf(value, 2, member))
            return std::nullopt;
        object.insert(name, member);
    }
    // The object must be the whole file.
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS)
        return std::nullopt;
    return object;
}

// The same, handing out turns only when the whole file is readable.
std::optional<QJsonObject> parse(FileParser &p, std::string_view input, QStringView turnsKey,
                                 std::optional<std::vector<Turn>> *turns) {
    if (turns)
        turns->reset();
    auto object = parseObject(p, input, turnsKey, turns);
    if (!object && turns)
        turns->reset();
    return object;
}

std::optional<QJsonObject> fromBytes(QByteArrayView bytes, QStringView turnsKey,
                                     std::optional<std::vector<Turn>> *turns) {
    FileParser &p = fileParser();
    std::lock_guard guard(p.lock);
    return parse(p, p.copy(bytes), turnsKey, turns);
}

std::optional<QJsonObject> fromPath(const QString &path, QStringView turnsKey,
                                    std::optional<std::vector<Turn>> *turns) {
    FileParser &p = fileParser();
    std::lock_guard guard(p.lock);
    const auto input = p.load(path);
    if (!input) {
        if (turns)
            turns->reset();
        return std::nullopt;
    }
    return parse(p, *input, turnsKey, turns);
}

} // namespace

std::optional<QJsonObject> readFile(QByteArrayView bytes) {
    return fromBytes(bytes, {}, nullptr);
}

std::optional<QJsonObject> readFile(QByteArrayView bytes, QStringView turnsKey,
                                    std::optional<std::vector<Turn>> &turns) {
    return fromBytes(bytes, turnsKey, &turns);
}

std::optional<QJsonObject> readFileAt(const QString &path) {
    return fromPath(path, {}, nullptr);
}

std::optional<QJsonObject> readFileAt(const QString &path, QStringView turnsKey,
                                      std::optional<std::vector<Turn>> &turns) {
    return fromPath(path, turnsKey, &turns);
}

} // namespace kalto::json
