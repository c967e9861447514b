// The dynamic value: one type for the model tree, the data dictionary,
// iterator environments and evaluation results.
//
// It follows the host language's value semantics closely, because the
// generated script and every message are built from its text forms:
//   - none, bool, int (64-bit), double, text, list, tuple, map;
//   - lists and maps are shared by reference (copying a Value shares the
//     container); texts and tuples are immutable;
//   - maps keep insertion order; int, double and bool keys that are
//     numerically equal are one key (1, 1.0 and True);
//   - str() and repr() equal the host's str() and repr().
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel {

class Value;
class Map;

// Whether two texts are equal. The texts compared on hot paths (entry
// names, node kinds, punctuation) are short: they are compared in place,
// without a call.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return a.compare(b) == 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

struct ListBox {
  std::vector<Value> items;
};
struct TupleBox {
  explicit TupleBox(std::vector<Value> v) : items(std::move(v)) {}
  std::vector<Value> items;
  // The tuple's hash once it was asked for (0: not yet); a tuple is
  // immutable, and a member of a set is hashed again and again (as itself
  // and inside the keys of tables).
  mutable std::atomic<std::size_t> hash{0};
};

using ValueVector = std::vector<Value>;

class Value {
 public:
  enum class Kind : std::uint8_t { None, Bool, Int, Double, Text, List, Tuple, Map };

  Value() = default;
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  // Assignment reads the source before it releases the old value, so that
  // `v = v.as_list()[0]` is safe where `v` holds the only reference to its
  // list (a plain variant assignment would destroy the source first).
  Value& operator=(const Value& o) {
    Storage copy(o.v_);
    v_ = std::move(copy);
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    Storage moved(std::move(o.v_));
    v_ = std::move(moved);
    return *this;
  }
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::make_shared<const std::string>(s)) {}
  Value(std::string s) : v_(std::make_shared<const std::string>(std::move(s))) {}
  Value(std::string_view s) : v_(std::make_shared<const std::string>(s)) {}
  Value(std::shared_ptr<Map> m);

  // Constructors of the container kinds (new containers).
  static Value list(ValueVector items = {});
  static Value tuple(ValueVector items = {});
  static Value map();
  static Value map(std::initializer_list<std::pair<Value, Value>> entries);
  static Value from_size(std::size_t n) { return Value(static_cast<std::int64_t>(n)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_none() const { return kind() == Kind::None; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_double() const { return kind() == Kind::Double; }
  bool is_text() const { return kind() == Kind::Text; }
  bool is_list() const { return kind() == Kind::List; }
  bool is_tuple() const { return kind() == Kind::Tuple; }
  bool is_map() const { return kind() == Kind::Map; }
  // int, bool or double
  bool is_number() const { return is_int() || is_double() || is_bool(); }
  // int or bool (the host's integral kinds)
  bool is_integral() const { return is_int() || is_bool(); }
  bool is_sequence() const { return is_list() || is_tuple(); }

  // Raw accessors: the kind must match (checked, TypeError otherwise).
  // The common ones are read inline (they are on every hot path).
  bool as_bool() const;
  std::int64_t as_int() const {  // int or bool
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    if (const auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
    fail_kind("int");
  }
  double as_double() const;     // any number, widened
  const std::string& as_text() const& {
    if (const auto* s = std::get_if<std::shared_ptr<const std::string>>(&v_)) return **s;
    fail_kind("str");
  }
  ValueVector& as_list() const& {  // the shared list's items
    if (const auto* l = std::get_if<std::shared_ptr<ListBox>>(&v_)) return (*l)->items;
    fail_kind("list");
  }
  const ValueVector& as_tuple() const& {  // the tuple's items
    if (const auto* t = std::get_if<std::shared_ptr<const TupleBox>>(&v_)) return (*t)->items;
    fail_kind("tuple");
  }
  const ValueVector& items() const& {  // list or tuple items
    if (const auto* l = std::get_if<std::shared_ptr<ListBox>>(&v_)) return (*l)->items;
    if (const auto* t = std::get_if<std::shared_ptr<const TupleBox>>(&v_)) return (*t)->items;
    fail_kind("list or tuple");
  }
  Map& as_map() const& {
    if (const auto* m = std::get_if<std::shared_ptr<Map>>(&v_)) return **m;
    fail_kind("dict");
  }
  // Not on a temporary: the reference would outlive the value when the
  // temporary held the only reference to its container, as in
  // `for (const Value& d : dims_of(x).as_list())` (the temporary dies before
  // the loop runs). Name the value first.
  const std::string& as_text() const&& = delete;
  ValueVector& as_list() const&& = delete;
  const ValueVector& as_tuple() const&& = delete;
  const ValueVector& items() const&& = delete;
  Map& as_map() const&& = delete;
  const std::shared_ptr<Map>& map_ptr() const;
  const std::shared_ptr<ListBox>& list_ptr() const;

  // Host semantics.
  bool truthy() const;            // truth of a value
  std::int64_t to_int() const;    // int(): int, bool, double (truncated), integer text
  double to_double() const;       // float(): number or decimal text
  std::string str() const;        // str()
  std::string repr() const;       // repr()
  // repr(), except that non-finite doubles (also inside containers) read
  // float('inf'), -float('inf') and float('nan'), so the text is always
  // a valid literal of the generated script.
  std::string literal() const;
  // literal() appended to out.
  void append_literal(std::string& out) const;
  const char* type_name() const;  // 'NoneType', 'bool', 'int', 'float', 'str', ...

  // Equality as the host's ==: 1 == 1.0 == True, containers by content.
  bool operator==(const Value& o) const;
  bool operator!=(const Value& o) const { return !(*this == o); }
  // Comparison with a text literal, without making a Value of it (only
  // arrays bind here, so a literal 0 still compares as a number; the text
  // ends at its first NUL, as a Value made of it would).
  template <std::size_t N>
  bool operator==(const char (&text)[N]) const {
    return equals_text(std::string_view(text));
  }
  template <std::size_t N>
  bool operator!=(const char (&text)[N]) const {
    return !equals_text(std::string_view(text));
  }
  // True when this is a text equal to `text`.
  bool equals_text(std::string_view text) const {
    const auto* s = std::get_if<std::shared_ptr<const std::string>>(&v_);
    return s && same_text(**s, text);
  }
  // Identity: same container object (lists and maps), else equality of
  // immutable values.
  bool same_object(const Value& o) const;

  // Hash compatible with ==; TypeError for lists and maps (unhashable).
  std::size_t hash() const;

  // Map and sequence conveniences (TypeError on a wrong kind).
  const Value& at(const Value& key) const;   // map entry; KeyError when absent
  Value get(const Value& key, Value dflt = Value()) const;  // map entry or default (non-maps give dflt)
  bool has(const Value& key) const;          // map has key (false for non-maps)
  // The same with a text literal as the key (no Value made for it).
  template <std::size_t N>
  const Value& at(const char (&key)[N]) const {
    return at_text(std::string_view(key));
  }
  template <std::size_t N>
  Value get(const char (&key)[N], Value dflt = Value()) const {
    if (const Value* v = find_text(std::string_view(key))) return *v;
    return dflt;
  }
  template <std::size_t N>
  bool has(const char (&key)[N]) const {
    return find_text(std::string_view(key)) != nullptr;
  }
  // Map entry under a text key, or nullptr (also for non-maps).
  const Value* find_text(std::string_view key) const;
  const Value& at_text(std::string_view key) const;  // KeyError when absent
  std::size_t size() const;                  // text, list, tuple or map length

  // Shallow copy: a new top container holding the same elements.
  Value shallow_copy() const;

 private:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double,
                               std::shared_ptr<const std::string>, std::shared_ptr<ListBox>,
                               std::shared_ptr<const TupleBox>, std::shared_ptr<Map>>;
  Storage v_;
  // The TypeError of an accessor used on another kind.
  [[noreturn]] void fail_kind(const char* wanted) const;
  friend class Map;
};

// The host's iteration of a value: list and tuple items, map keys, the
// characters of a text; any other kind raises "'int' object is not iterable".
ValueVector iterate(const Value& v);

// A whole double within the 64-bit integers [-2^63, 2^63) as that integer
// (9.2e18 and -2^63 are, 2^63 is not); false otherwise.
bool is_integral_double(double d, std::int64_t& out);

// Whether any text in the tree (maps, lists, tuples) equals `text`: a name
// looked for in an expression, erring toward yes (a field or a text literal
// of that spelling counts too).
bool mentions_text(const Value& tree, const Value& text);

// Three-way comparison with the host's ordering rules (numbers with numbers,
// texts with texts, tuples and lists item by item). Mixed kinds raise the
// host's TypeError, naming the operator given.
int compare(const Value& a, const Value& b, const char* op = "<");

// The host's repr() of a text (appended to out by the second form).
std::string repr_text(std::string_view s);
void append_repr_text(std::string& out, std::string_view s);
// The host's repr() of a double (shortest round trip).
std::string repr_double(double d);
// repr_double(d) appended to out, without a string of its own.
void append_repr_double(std::string& out, double d);
// literal_double(d) appended to out.
void append_literal_double(std::string& out, double d);
// Text form of a double inside a script: repr, non-finite as float(...).
std::string literal_double(double d);

// Hash of Values; a text may be looked up as a string_view (same hash).
struct ValueHash {
  using is_transparent = void;
  std::size_t operator()(const Value& v) const { return v.hash(); }
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// Insertion-ordered map with the host's key semantics. Small maps are
// searched linearly; an index is built once a map grows.
class Map {
 public:
  using Entry = std::pair<Value, Value>;

  Map() = default;
  Map(const Map& o);
  Map& operator=(const Map& o);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Value* find(const Value& key) const;
  Value* find(const Value& key);
  bool contains(const Value& key) const { return find(key) != nullptr; }
  // Look-up of a text key without making a Value of it.
  const Value* find_text(std::string_view key) const;
  Value* find_text(std::string_view key) {
    return const_cast<Value*>(static_cast<const Map*>(this)->find_text(key));
  }
  template <std::size_t N>
  const Value* find(const char (&key)[N]) const {
    return find_text(std::string_view(key));
  }
  template <std::size_t N>
  Value* find(const char (&key)[N]) {
    return find_text(std::string_view(key));
  }
  template <std::size_t N>
  bool contains(const char (&key)[N]) const {
    return find_text(std::string_view(key)) != nullptr;
  }
  const Value& at(const Value& key) const;  // KeyError when absent
  Value get(const Value& key, Value dflt = Value()) const;
  // Sets the value; a key already present keeps its position and its key.
  void set(const Value& key, Value value);
  // Adds the entry when the key is absent (true); an entry already
  // present stays as it is (false). One hash of the key either way.
  bool insert_new(const Value& key, Value value);
  // Room for n entries without growing.
  void reserve(std::size_t n);
  // Room for n entries; the key index is left as it is (or absent).
  void reserve_entries(std::size_t n) { entries_.reserve(n); }
  // Whether look-ups go through the key index now (absent: the map is
  // small, or the index is built on the next look-up).
  bool indexed() const { return index_ != nullptr; }
  // Adds an entry whose key the caller knows to be absent and hashable,
  // without a look-up; an index present takes it, an absent one stays
  // absent (built over all entries at once on the next look-up).
  void append_absent(Value key, Value value);
  // Entry for key, inserted as none when absent.
  Value& operator[](const Value& key);
  bool erase(const Value& key);
  void clear();

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  // Values may be replaced through this; keys must not change.
  std::vector<Entry>& mutable_entries() { return entries_; }

  bool operator==(const Map& o) const;

 private:
  // Key to position, built lazily once the map is larger than kIndexFrom:
  // open addressing over (hash, position + 1) slots, 0 marking a free slot,
  // at most half full. Keys are compared in entries_, so the index holds no
  // copies of them.
  struct Index {
    std::vector<std::pair<std::size_t, std::size_t>> slots;
    std::size_t used = 0;
    int shift = 64;  // 64 - log2(slot count)
  };
  static constexpr std::size_t kIndexFrom = 12;
  std::ptrdiff_t index_of(const Value& key) const;
  std::ptrdiff_t index_of_text(std::string_view key) const;
  // Position of the key with hash h for which same(key at position) holds.
  template <class Same>
  std::ptrdiff_t probe(std::size_t h, Same&& same) const;
  // Adds position pos under hash h (the key is known to be absent).
  void index_add(std::size_t h, std::size_t pos) const;
  void index_grow(std::size_t min_entries) const;
  // Refuses a key the host could not hash (a list, a map, a tuple holding one).
  static void require_hashable(const Value& key);
  void build_index() const;

  std::vector<Entry> entries_;
  mutable std::unique_ptr<Index> index_;
};

}  // namespace ostrel
