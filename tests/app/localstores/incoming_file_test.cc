/*
 * Checks how a file coming into the app is named, typed, read and released, and how clipboard
 * pictures become PNG. Records are built from bytes in memory, from a path or from a caller's
 * reader function, and then answer the same kinds of calls. Reads are coroutine tasks, so the
 * tests hand them to the fixture's wait(), which runs the private loop until the task ends and
 * rethrows its failure. Reader functions that count their calls show when a request is answered or
 * refused without touching the source. Files on disk live under the fixture's temporary home.
 */
#include "app/localstores/incoming_file.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/app/localstores/local_test_support.h"
#include "tests/support/test_picture.h"

namespace plimo {
namespace {

// Copies the characters out, so the result stays valid after a temporary BytesPtr, such as one
// returned by wait(), is gone.
std::string text(const async::BytesPtr& bytes) { return std::string(async::bytesView(bytes.get())); }

// g_bytes_new copies the characters, so the view may point at a temporary string, as it does in
// the counting reader below.
async::BytesPtr bytesOf(std::string_view text) {
  return async::BytesPtr::adopt(g_bytes_new(text.data(), text.size()));
}

class IncomingFileTest : public testing::LocalTest {
 protected:
  std::filesystem::path put(const std::string& name, const std::string& content) {
    const auto path = home.root() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
};

// An empty type, application/octet-stream in any letter case and a word without a slash such as
// "png" give way to the extension. A real type such as image/png wins even over a .PDF name.
TEST(IncomingFileMime, GivenTypeWinsUnlessItIsNoTypeAtAll) {
  // The name ".md" counts as an extension with nothing before it, while "md" has no dot and so no
  // type. An extension without a known type, here mp4, ends as application/octet-stream.
  struct Case {
    const char* name;
    const char* given;
    const char* mime;
  } cases[] = {
      {"REPORT.PDF", "", "application/pdf"},
      {"REPORT.PDF", "application/octet-stream", "application/pdf"},
      {"REPORT.PDF", "Application/Octet-Stream", "application/pdf"},
      {"REPORT.PDF", "image/png", "image/png"},
      {"REPORT.PDF", "png", "application/pdf"},
      {".md", "", "text/plain"},
      {"md", "", "application/octet-stream"},
      {"clip.webm", "", "audio/webm"},
      {"film.mp4", "", "application/octet-stream"},
      {"a.JPEG", "", "image/jpeg"},
      {"voice.opus", "", "audio/ogg"},
      {"notes.log", "", "text/plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(IncomingFile::mimeFor(c.name, c.given), c.mime) << c.name << " " << c.given;
}

TEST(IncomingFileMime, IsImageByTypeOrByName) {
  // The generic type says nothing, so the upper-case extension decides; in the next case the name
  // has no extension and the type decides.
  EXPECT_TRUE(IncomingFile::fromBytes("photo.JPG", "x", "application/octet-stream")->isImage());
  EXPECT_TRUE(IncomingFile::fromBytes("scan", "x", "image/tiff")->isImage());
  EXPECT_FALSE(IncomingFile::fromBytes("doc.pdf", "x", "")->isImage());
}

TEST_F(IncomingFileTest, BytesInMemoryAreServedAsViews) {
  auto file = IncomingFile::fromBytes("a.txt", "hello world", "");
  EXPECT_EQ(file->size(), 11);
  EXPECT_EQ(file->mime(), "text/plain");
  // The end is exclusive and may equal the size: 6 to 11 of the 11 bytes gives the five characters
  // of "world".
  const async::BytesPtr part = wait(file->readRange(6, 11));
  EXPECT_EQ(text(part), "world");
  // Equal text would also hold for a copy; only the same address, six bytes into the whole, proves
  // that the memory is shared.
  EXPECT_EQ(async::bytesView(part.get()).data(), async::bytesView(file->bytes().get()).data() + 6) << "not a copy";
  EXPECT_EQ(text(wait(file->readAsBytes())), "hello world");
}

TEST_F(IncomingFileTest, RangesAreCheckedBeforeTheReaderIsAsked) {
  int calls = 0;
  // The last three arguments are the dispose action, the reader and the size, so this record
  // claims 10 bytes and has nothing to run on dispose.
  auto file = IncomingFile::fromSource(
      "f.bin", std::nullopt, "", nullptr,
      [&](int64_t start, int64_t end) -> async::Task<async::BytesPtr> {
        // A coroutine lambda reaches its captures through the lambda object, which must therefore
        // outlive the running task.
        ++calls;
        // The reader has to return exactly end - start bytes; a different count is treated as a
        // failed read.
        co_return bytesOf(std::string(static_cast<size_t>(end - start), 'z'));
      },
      10);
  // An empty range is valid and is answered with zero bytes, without calling the reader.
  EXPECT_EQ(g_bytes_get_size(wait(file->readRange(5, 5)).get()), 0u);
  EXPECT_EQ(calls, 0);
  // One past the size of 10, a start after the end and a negative start are caller errors,
  // reported as out_of_range rather than as a read failure.
  EXPECT_THROW(wait(file->readRange(0, 11)), std::out_of_range);
  EXPECT_THROW(wait(file->readRange(6, 5)), std::out_of_range);
  EXPECT_THROW(wait(file->readRange(-1, 2)), std::out_of_range);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(text(wait(file->readRange(2, 5))), "zzz");
  EXPECT_EQ(calls, 1);
  // bytes() cannot wait for a reader, so it throws for a record whose content is not in memory.
  EXPECT_THROW((void)file->bytes(), std::logic_error);
}

TEST_F(IncomingFileTest, ReaderFailuresAndWrongCountsAreReadFailures) {
  // This lambda has no co_ keyword, so it is a plain function that throws while being called,
  // before any task exists. That failure must be translated too.
  auto failing = IncomingFile::fromSource(
      "f", std::nullopt, "", nullptr,
      [](int64_t, int64_t) -> async::Task<async::BytesPtr> { throw std::runtime_error("disk gone"); }, 10);
  EXPECT_THROW(wait(failing->readRange(0, 4)), IncomingFileReadException);
  // Two bytes come back for a range of four. Passing them on would give the caller a silently
  // truncated file.
  auto shortReader = IncomingFile::fromSource(
      "f", std::nullopt, "", nullptr, [](int64_t, int64_t) -> async::Task<async::BytesPtr> { co_return bytesOf("ab"); },
      10);
  EXPECT_THROW(wait(shortReader->readRange(0, 4)), IncomingFileReadException);
  // A record may be built without a reader; the failure comes only when bytes are asked for.
  auto noReader = IncomingFile::fromSource("f", std::nullopt, "", nullptr, nullptr, 10);
  EXPECT_THROW(wait(noReader->readRange(0, 4)), IncomingFileReadException);
  // A negative size is refused by fromSource itself, so there is no task to wait for.
  EXPECT_THROW(IncomingFile::fromSource("f", std::nullopt, "", nullptr, nullptr, -1), std::invalid_argument);
}

TEST_F(IncomingFileTest, PreviewIsOneSharedReadOfPicturesUpTo8MiB) {
  int reads = 0;
  auto reader = [&](int64_t start, int64_t end) -> async::Task<async::BytesPtr> {
    ++reads;
    // g_bytes_new_take takes over the zeroed block without copying it and frees it with the last
    // reference.
    co_return async::BytesPtr::adopt(g_bytes_new_take(g_malloc0(static_cast<gsize>(end - start)), end - start));
  };
  // The limit is inclusive: 8 × 1024 × 1024 = 8388608 bytes still gets a preview.
  auto atLimit = IncomingFile::fromSource("p.png", std::nullopt, "", nullptr, reader, 8388608);
  auto first = atLimit->previewBytes();
  // Asked for before the first preview has been waited for, so the second request has to join the
  // read under way instead of starting another.
  auto second = atLimit->previewBytes();
  auto a = wait(std::move(first));
  auto b = wait(std::move(second));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(g_bytes_get_size(a->get()), 8388608u);
  EXPECT_EQ(reads, 1);
  // One byte over the limit gives no preview. That is an empty result, not an error, and the
  // unchanged count below shows that nothing was read.
  auto over = IncomingFile::fromSource("p.png", std::nullopt, "", nullptr, reader, 8388609);
  EXPECT_EQ(wait(over->previewBytes()), std::nullopt);
  // Small enough, but not a picture by its name, so it has no preview either.
  auto document = IncomingFile::fromSource("p.pdf", std::nullopt, "", nullptr, reader, 10);
  EXPECT_EQ(wait(document->previewBytes()), std::nullopt);
  EXPECT_EQ(reads, 1);
}

TEST_F(IncomingFileTest, DisposeRunsOnceAndIgnoresFailures) {
  int runs = 0;
  auto file = IncomingFile::fromSource(
      "f", std::nullopt, "", [&]() -> async::Task<void> {
        ++runs;
        throw std::runtime_error("cleanup failed");
        // Never reached, but it makes the lambda a coroutine, so the exception ends up in the task
        // instead of escaping from the call.
        co_return;
      },
      nullptr, 0);
  // Two calls overlap and a third comes after the end. All three finish without an error, while
  // the action runs once.
  async::Task<void> a = file->dispose();
  async::Task<void> b = file->dispose();
  wait(std::move(a));
  wait(std::move(b));
  wait(file->dispose());
  EXPECT_EQ(runs, 1);
}

TEST_F(IncomingFileTest, AReleasedRecordReadsNothingButFailsCleanly) {
  // A path whose reader still works, bytes in memory, and a picture's preview: none reads once
  // released, and each says so with the read failure rather than handing out bytes.
  const auto path = put("a.png", "0123456789");
  auto fromPath = wait(IncomingFile::fromHandle(path, {}));
  auto inMemory = IncomingFile::fromBytes("b.txt", "abc", "");
  EXPECT_FALSE(fromPath->released());
  EXPECT_EQ(text(wait(fromPath->readRange(0, 4))), "0123");
  for (const std::shared_ptr<IncomingFile>& file : {fromPath, inMemory}) {
    wait(file->dispose());
    EXPECT_TRUE(file->released());
    EXPECT_THROW(wait(file->readAsBytes()), IncomingFileReadException) << file->name();
    // On a live record an empty range succeeds without a reader, so this shows that the release is
    // checked before that shortcut.
    EXPECT_THROW(wait(file->readRange(0, 0)), IncomingFileReadException) << file->name();
  }
  EXPECT_THROW(wait(fromPath->previewBytes()), IncomingFileReadException);
  // The path stays known, so that the file can be opened again as a new record.
  ASSERT_TRUE(fromPath->path().has_value());
  EXPECT_EQ(*fromPath->path(), path);
  // A record made from bytes never had a path, so it cannot be reopened this way.
  EXPECT_FALSE(inMemory->path().has_value());
  auto again = wait(IncomingFile::fromHandle(*fromPath->path(), {}));
  EXPECT_EQ(text(wait(again->readAsBytes())), "0123456789");
}

TEST_F(IncomingFileTest, FromHandleTakesSizeNameAndTimeFromTheFile) {
  const auto path = put("Notes.TXT", "0123456789");
  // The first entry is the access time and the second the modification time. They differ so that
  // taking the wrong one would show.
  struct timespec times[2] = {{1'700'000'000, 0}, {1'700'000'123, 456'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  auto file = wait(IncomingFile::fromHandle(path, {}));
  EXPECT_EQ(file->name(), "Notes.TXT");
  EXPECT_EQ(file->size(), 10);
  EXPECT_EQ(file->mime(), "text/plain");
  ASSERT_TRUE(file->lastModified());
  // 1,700,000,123 seconds and 456,000,000 nanoseconds make 1,700,000,123,456 milliseconds, so the
  // fraction must survive.
  EXPECT_EQ(epochMs(*file->lastModified()), 1'700'000'123'456);
  EXPECT_EQ(text(wait(file->readRange(3, 7))), "3456");
  // Reading a range does not turn the record into one that holds its content in memory.
  EXPECT_FALSE(file->hasBytes());

  IncomingFile::HandleOptions options;
  // A given name replaces the one from the path, and with the option below off the time stays
  // empty although the file has one.
  options.name = "shown.bin";
  options.readLastModified = false;
  auto named = wait(IncomingFile::fromHandle(path, options));
  EXPECT_EQ(named->name(), "shown.bin");
  EXPECT_EQ(named->lastModified(), std::nullopt);
}

// A name the file system holds in Latin-1 (it takes any bytes) comes in as UTF-8 whichever way the
// file came in, and the file still reads; a UTF-8 name stays as it is.
TEST_F(IncomingFileTest, NamesComeInAsUtf8WhateverBytesTheFileSystemHolds) {
  // Each escape ends at the next character because 'o' and '.' are not hex digits. Bytes e1 and e9
  // would each start a three-byte UTF-8 sequence, but no continuation byte follows, so neither is
  // valid.
  const std::string latin1 = "b\xe1o c\xe1o caf\xe9.pdf";
  const auto path = put(latin1, "0123");
  ASSERT_TRUE(std::filesystem::is_regular_file(path));
  IncomingFile::HandleOptions named;
  named.name = latin1;
  struct Case {
    const char* way;
    std::shared_ptr<IncomingFile> file;
  };
  const Case cases[] = {
      {"a path: dropped, pasted or picked", wait(IncomingFile::fromHandle(path, {}))},
      {"a path with its name given", wait(IncomingFile::fromHandle(path, named))},
      {"bytes", IncomingFile::fromBytes(latin1, "0123", "")},
      {"a reader", IncomingFile::fromSource(latin1, std::nullopt, "", nullptr, fileRangeReader(path), 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    const std::string& name = c.file->name();
    EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) << name;
    // Each invalid byte becomes one replacement character and the rest stays, so the extension
    // still gives the type.
    EXPECT_EQ(name, "b\uFFFDo c\uFFFDo caf\uFFFD.pdf");
    EXPECT_EQ(c.file->mime(), "application/pdf");
    // Only the shown name is converted. The file must still be opened by its original bytes, since
    // no file has the converted name.
    EXPECT_EQ(text(wait(c.file->readAsBytes())), "0123");
  }
  EXPECT_EQ(wait(IncomingFile::fromHandle(put("Báo cáo.pdf", "x"), {}))->name(), "Báo cáo.pdf");
}

TEST_F(IncomingFileTest, FromHandleRefusesWhatIsNotAPlainFile) {
  EXPECT_THROW(wait(IncomingFile::fromHandle(home.root() / "missing.txt", {})), IncomingFileReadException);
  EXPECT_THROW(wait(IncomingFile::fromHandle(home.root(), {})), IncomingFileReadException);
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so the
  // refusal must not wait for such an open.
  const auto fifo = home.root() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(wait(IncomingFile::fromHandle(fifo, {})), IncomingFileReadException);
}

TEST_F(IncomingFileTest, FileThatShrankOrVanishedAfterPickingIsUnreadable) {
  const auto path = put("data.bin", std::string(100, 'a'));
  auto file = wait(IncomingFile::fromHandle(path, {}));
  // The record keeps the size of 100 it took when it was made, so a range up to 60 still passes
  // the range check.
  std::filesystem::resize_file(path, 50);
  EXPECT_EQ(g_bytes_get_size(wait(file->readRange(0, 50)).get()), 50u);
  // Only bytes 40 to 49 are left of the 20 asked for, so this is a read failure and not
  // out_of_range.
  EXPECT_THROW(wait(file->readRange(40, 60)), IncomingFileReadException);
  std::filesystem::remove(path);
  EXPECT_THROW(wait(file->readRange(0, 10)), IncomingFileReadException);
}

TEST(ClipboardPicture, PngPassesThroughAndOtherFormatsBecomePng) {
  const std::string png = testing::testPicture("png");
  // A PNG comes back byte for byte, not encoded again.
  EXPECT_EQ(clipboardPictureToPng(png), png);
  for (const char* format : {"jpeg", "bmp", "tiff"}) {
    auto converted = clipboardPictureToPng(testing::testPicture(format));
    ASSERT_TRUE(converted) << format;
    EXPECT_EQ(converted->substr(0, 4), "\x89PNG") << format;
  }
  EXPECT_EQ(clipboardPictureToPng("not a picture at all"), std::nullopt);
  EXPECT_EQ(clipboardPictureToPng(""), std::nullopt);
  // The explicit length gives just four bytes, while a PNG signature alone has eight.
  EXPECT_EQ(clipboardPictureToPng(std::string("\x89PNG", 4)), std::nullopt) << "too short to be a PNG";
}

TEST(ClipboardPicture, PictureTooLargeToDecodeIsRefusedBeforeDecoding) {
  // A BMP header claiming 20000 × 20000 pixels (400 million) with hardly any data behind it.
  std::string bmp = testing::testPicture("bmp", 2, 2);
  // Writes a 32-bit number in little-endian order, as BMP headers hold it: 20000 is 0x4E20 and
  // becomes 20 4E 00 00. Offsets 18 and 22 are the width and the height.
  auto put32 = [&](size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put32(18, 20000);
  put32(22, 20000);
  EXPECT_EQ(clipboardPictureToPng(bmp), std::nullopt);
  // The limit alone decides: the same well-formed picture passes at its size and not one pixel below.
  for (const char* format : {"jpeg", "bmp"}) {
    // 8 × 6 is 48 pixels, so a limit of 48 passes and 47 refuses.
    const std::string small = testing::testPicture(format, 8, 6);
    EXPECT_TRUE(clipboardPictureToPng(small, 48)) << format;
    EXPECT_EQ(clipboardPictureToPng(small, 47), std::nullopt) << format;
  }
}

}  // namespace
}  // namespace plimo
