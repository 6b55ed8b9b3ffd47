#pragma once
// The in-memory JSON value. Numbers are held as their literal text exactly as read, so that
// nothing the game wrote (ids above 2^31, floats such as 0.3826834) is ever rounded.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace trv {

class JsonValue {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object, OrderedObject };
    using Array = std::vector<JsonValue>;
    // std::string compares like memcmp, so iteration is ascending byte order of the keys.
    using Object = std::map<std::string, JsonValue, std::less<>>;
    /// An object whose members keep a given order, a repeated key as often as it occurs: what
    /// the ordered decoder reads, and what the writer writes in that order.
    using Members = std::vector<std::pair<std::string, JsonValue>>;

    JsonValue() = default;  // null
    JsonValue(Array a) : kind_(Kind::Array), array_(std::move(a)) {}
    JsonValue(Object o) : kind_(Kind::Object), object_(std::move(o)) {}
    JsonValue(Members m) : kind_(Kind::OrderedObject), members_(std::move(m)) {}

    static JsonValue null() { return JsonValue(); }
    static JsonValue boolean(bool b) {
        JsonValue v;
        v.kind_ = Kind::Bool;
        v.bool_ = b;
        return v;
    }
    /// A number held as its literal text; the caller guarantees it is a valid JSON number.
    static JsonValue numberText(std::string text) {
        JsonValue v;
        v.kind_ = Kind::Number;
        v.text_ = std::move(text);
        return v;
    }
    /// A whole number set by the program, held as its plain decimal text.
    static JsonValue number(uint64_t n) { return numberText(std::to_string(n)); }
    static JsonValue string(std::string s) {
        JsonValue v;
        v.kind_ = Kind::String;
        v.text_ = std::move(s);
        return v;
    }

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    bool isBool() const { return kind_ == Kind::Bool; }
    bool isNumber() const { return kind_ == Kind::Number; }
    bool isString() const { return kind_ == Kind::String; }
    bool isArray() const { return kind_ == Kind::Array; }
    bool isObject() const { return kind_ == Kind::Object; }
    bool isOrderedObject() const { return kind_ == Kind::OrderedObject; }

    bool asBool() const { return bool_; }
    /// The literal text of a number, or the UTF-8 content of a string.
    const std::string& text() const { return text_; }
    Array& asArray() { return array_; }
    const Array& asArray() const { return array_; }
    Object& asObject() { return object_; }
    const Object& asObject() const { return object_; }
    Members& asMembers() { return members_; }
    const Members& asMembers() const { return members_; }

    friend bool operator==(const JsonValue& a, const JsonValue& b) {
        if (a.kind_ != b.kind_) return false;
        switch (a.kind_) {
            case Kind::Null: return true;
            case Kind::Bool: return a.bool_ == b.bool_;
            case Kind::Number:
            case Kind::String: return a.text_ == b.text_;
            case Kind::Array: return a.array_ == b.array_;
            case Kind::Object: return a.object_ == b.object_;
            case Kind::OrderedObject: return a.members_ == b.members_;
        }
        return false;
    }

private:
    Kind kind_ = Kind::Null;
    bool bool_ = false;
    std::string text_;
    Array array_;
    Object object_;
    Members members_;
};

using JsonObject = JsonValue::Object;
using JsonArray = JsonValue::Array;
using JsonMembers = JsonValue::Members;

/// The member `key` of `obj`, or nullptr when absent.
inline const JsonValue* jsonMember(const JsonObject& obj, std::string_view key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &it->second;
}
inline JsonValue* jsonMember(JsonObject& obj, std::string_view key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &it->second;
}
/// The text of member `key` when it is a string, else the empty text.
inline std::string jsonStringMember(const JsonObject& obj, std::string_view key) {
    const JsonValue* v = jsonMember(obj, key);
    return v != nullptr && v->isString() ? v->text() : std::string();
}

}  // namespace trv
