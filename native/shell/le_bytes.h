#pragma once
// Little-endian fixed-width fields for the shell's small binary state files.
// The reader never trusts a length or a count it reads: every field is checked
// against the bytes that are actually left, so a damaged file fails cleanly
// instead of asking for memory it does not describe.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <bit>
#include <cstdint>
#include <optional>

namespace shell::le_bytes {

class Reader {
 public:
  explicit Reader(QByteArrayView bytes) : bytes_(bytes) {}

  qsizetype remaining() const { return bytes_.size() - pos_; }
  bool atEnd() const { return pos_ == bytes_.size(); }

  std::optional<std::uint64_t> u64() { return unsignedField<std::uint64_t>(); }
  std::optional<std::int32_t> i32() {
    const auto v = unsignedField<std::uint32_t>();
    if (!v) return std::nullopt;
    return std::bit_cast<std::int32_t>(*v);
  }
  std::optional<double> f64() {
    const auto v = unsignedField<std::uint64_t>();
    if (!v) return std::nullopt;
    return std::bit_cast<double>(*v);
  }
  // One byte holding 0 or 1; any other value is damage.
  std::optional<bool> boolean() {
    const auto v = unsignedField<std::uint8_t>();
    if (!v || *v > 1) return std::nullopt;
    return *v == 1;
  }
  // A length-prefixed UTF-8 text. Invalid UTF-8 fails; a byte order mark at
  // the start is kept, so the text encodes back to the same bytes.
  std::optional<QString> text() {
    const auto len = u64();
    if (!len || *len > std::uint64_t(remaining())) return std::nullopt;
    const QByteArrayView raw = bytes_.sliced(pos_, qsizetype(*len));
    pos_ += qsizetype(*len);
    QStringDecoder decode(QStringDecoder::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString out = decode(raw);
    if (decode.hasError()) return std::nullopt;
    return out;
  }
  // A count of items that take at least minItemSize bytes each; fails when the
  // bytes left cannot hold that many.
  std::optional<std::uint64_t> count(std::uint64_t minItemSize) {
    const auto n = u64();
    if (!n || *n > std::uint64_t(remaining()) / minItemSize) return std::nullopt;
    return n;
  }

 private:
  template <typename T>
  std::optional<T> unsignedField() {
    if (remaining() < qsizetype(sizeof(T))) return std::nullopt;
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= T(T(std::uint8_t(bytes_[pos_ + qsizetype(i)])) << (8 * i));
    pos_ += qsizetype(sizeof(T));
    return v;
  }

  QByteArrayView bytes_;
  qsizetype pos_ = 0;
};

class Writer {
 public:
  void u64(std::uint64_t v) { put(v, 8); }
  void i32(std::int32_t v) { put(std::bit_cast<std::uint32_t>(v), 4); }
  void f64(double v) { put(std::bit_cast<std::uint64_t>(v), 8); }
  void boolean(bool v) { out_.append(char(v ? 1 : 0)); }
  void text(const QString& s) {
    const QByteArray utf8 = s.toUtf8();
    u64(std::uint64_t(utf8.size()));
    out_.append(utf8);
  }
  const QByteArray& bytes() const { return out_; }

 private:
  void put(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out_.append(char((v >> (8 * i)) & 0xff));
  }
  QByteArray out_;
};

}  // namespace shell::le_bytes
