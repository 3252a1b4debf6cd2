/*
 * Checks BLOB file storage by comparing what the block and header calls do in memory with the raw
 * bytes they leave on disk. Blocks are fetched through the file's buffers, filled and released;
 * FlushBuffers then writes the blocks and WriteHeader the header, so a test calls both before it
 * reads the file back. The data file has to be open under the BLOB file, since the block size
 * comes from its header. Later tests damage stored bytes to see which call reports it, and the
 * last one covers the in-memory BLOB value with its compression.
 */
#include "engine/storage/blob_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/blob_buffer.h"
#include "engine/storage/block.h"
#include "engine/storage/tests/table_files_fixture.h"
#include "platform/byte_order.h"

namespace engine {
namespace {

using testing::Bytes;
using testing::RaisedCode;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

class BlobFile : public testing::TableFiles {
 protected:
  // The data file is created first because the BLOB file has no block size of its own to go by.
  void Make(uint32_t block_size, TDataPassword* password = nullptr) {
    CreateData(DefaultFields(), 4096, block_size, password);
    CreateBlob();
  }
  // Closes the BLOB file before the data file it depends on. The Opened checks matter because some
  // tests end with a file already closed.
  void TearDown() override {
    if (blob && blob->Opened()) {
      blob->FlushBuffers(true);
      blob->Close();
    }
    if (data && data->Opened()) data->Close();
  }

  // Appends a block with the given header values and data.
  void AppendBlock(uint32_t prior, uint32_t next, uint32_t stamp, uint32_t total, const Bytes& bytes) {
    TBlock* block = nullptr;
    // Asking for the number after the last one extends the file by a block, so the first append to
    // a new file yields block 1. A failed ASSERT here leaves only this helper, not the calling
    // test.
    ASSERT_TRUE(blob->GetBlock(nullptr, blob->GetLastBufferNumber() + 1, false, 0, block));
    block->SetPriorBlock(prior);
    block->SetNextBlock(next);
    block->SetBlobStamp(stamp);
    block->SetBlobSize(total);
    block->WriteData(0, static_cast<uint32_t>(bytes.size()), bytes.data());
    // Each successful GetBlock is paired with a release, after which the block pointer is no
    // longer used.
    blob->ReleaseBuffer(block);
  }
};

Bytes ExpectedBlock(uint32_t size, uint32_t prior, uint32_t next, uint16_t used, uint32_t stamp, uint32_t total,
                    const Bytes& bytes) {
  // Spells out the disk layout independently of TBlock: 18 header bytes without padding (prior at
  // 0, next at 4, the 16-bit used size at 8, stamp at 10, total at 14), then the data, then zeros.
  // The data must fit in size - 18 bytes, as the copy does not check.
  Bytes block(size, 0);
  platform::StoreLE32(&block[0], prior);
  platform::StoreLE32(&block[4], next);
  platform::StoreLE16(&block[8], used);
  platform::StoreLE32(&block[10], stamp);
  platform::StoreLE32(&block[14], total);
  std::copy(bytes.begin(), bytes.end(), block.begin() + 18);
  return block;
}

TEST_F(BlobFile, NewFileAndBlockBytes) {
  Make(512);
  blob->Close();
  // The header takes 512 bytes whatever the block size; the 64-byte and 65,536-byte tests count on
  // the same offset.
  Bytes header(512, 0);
  header[0] = 1;
  header[8] = 6;
  std::copy(engine_->SignatureDigest().begin(), engine_->SignatureDigest().end(), &header[9]);
  // The free block head. With no blocks yet it is 1, the number the next new block will get; after
  // two appends it is 3.
  platform::StoreLE32(&header[29], 1);
  header[33] = 1;  // written as held: changed
  EXPECT_EQ(ReadFileBytes(BlobPath()), header);

  blob->Open();
  EXPECT_EQ(blob->GetFreeBlobBlock(), 1u);
  // 494 is 512 - 18, a completely full block. The total of 700 does not match the 494 + 4 bytes
  // stored, which shows that header values are kept as given.
  AppendBlock(0, 2, 0xA1B2C3D4, 700, Bytes(494, 'x'));
  AppendBlock(1, 0, 0xA1B2C3D4, 0, {'t', 'a', 'i', 'l'});
  blob->FlushBuffers(false);
  blob->WriteHeader(false);
  const Bytes file = ReadFileBytes(BlobPath());
  ASSERT_EQ(file.size(), 512u + 2 * 512);
  EXPECT_EQ(platform::LoadLE32(&file[29]), 3u);
  EXPECT_EQ(Bytes(file.begin() + 512, file.begin() + 1024), ExpectedBlock(512, 0, 2, 494, 0xA1B2C3D4, 700, Bytes(494, 'x')));
  EXPECT_EQ(Bytes(file.begin() + 1024, file.end()), ExpectedBlock(512, 1, 0, 4, 0xA1B2C3D4, 0, {'t', 'a', 'i', 'l'}));
}

TEST_F(BlobFile, EncipheredHeaderAndBlocks) {
  TDataPassword password(*engine_, nullptr);
  password.SetPassword("Sesame");
  Make(64, &password);
  AppendBlock(0, 0, 7, 3, {'a', 'b', 'c'});
  blob->FlushBuffers(false);
  blob->WriteHeader(false);
  const Bytes file = ReadFileBytes(BlobPath());
  ASSERT_EQ(file.size(), 512u + 64);
  // Header and block are deciphered separately, each as its own unit: 512 bytes, then 64.
  Bytes header(file.begin(), file.begin() + 512);
  engine_->DecryptBuffer(password.Key(), header);
  EXPECT_EQ(header[8], 6);
  EXPECT_EQ(platform::LoadLE32(&header[29]), 2u);
  Bytes block(file.begin() + 512, file.end());
  engine_->DecryptBuffer(password.Key(), block);
  EXPECT_EQ(block, ExpectedBlock(64, 0, 0, 3, 7, 3, {'a', 'b', 'c'}));

  // Reopening makes the next GetBlock read and decipher the block from disk instead of finding it
  // in a buffer.
  blob->Close();
  blob->Open();
  TBlock* read = nullptr;
  ASSERT_TRUE(blob->GetBlock(nullptr, 1, false, 0, read));
  char bytes[3];
  EXPECT_EQ(read->ReadData(0, 3, bytes), 3u);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  // The owner record ID is the stamp that AppendBlock stored.
  EXPECT_EQ(read->GetOwnerRecordID(), 7u);
  blob->ReleaseBuffer(read);
}

TEST_F(BlobFile, DataTransfers) {
  Make(512);
  TBlock* block = nullptr;
  ASSERT_TRUE(blob->GetBlock(nullptr, 1, false, 0, block));
  EXPECT_EQ(block->DataCapacity(), 494u);
  const Bytes bytes(495, 'q');
  EXPECT_EQ(RaisedCode([&] { block->WriteData(0, 495, bytes.data()); }), DUVEZE_INVALIDBLOBLEN);
  // The limit applies to offset plus length: 400 + 95 = 495 is one byte over the capacity, though
  // the length alone would fit.
  EXPECT_EQ(RaisedCode([&] { block->WriteData(400, 95, bytes.data()); }), DUVEZE_INVALIDBLOBLEN);
  EXPECT_EQ(block->WriteData(0, 494, bytes.data()), 494u);
  blob->ReleaseBuffer(block);
  blob->FlushBuffers(false);  // the work area now holds a full block
  ASSERT_TRUE(blob->GetBlock(nullptr, 1, false, 0, block));
  EXPECT_EQ(block->WriteData(10, 20, "0123456789abcdefghij"), 20u);
  // The used size becomes the end of the latest write, 10 + 20 = 30, even though the block held
  // 494 bytes before.
  EXPECT_EQ(block->GetUsedSize(), 30);
  char out[494];
  EXPECT_EQ(block->ReadData(0, 494, out), 30u);  // cut to the used size
  EXPECT_EQ(std::string(out + 10, 5), "01234");
  EXPECT_EQ(block->ReadData(25, 100, out), 5u);
  EXPECT_EQ(std::string(out, 5), "fghij");
  // Starting past the used size but inside the capacity is no error and yields nothing. The next
  // read, 490 + 5 = 495, leaves the capacity and raises.
  EXPECT_EQ(block->ReadData(40, 10, out), 0u);
  EXPECT_EQ(RaisedCode([&] { block->ReadData(490, 5, out); }), DUVEZE_INVALIDBLOBLEN);
  // Bytes past the used size stay in memory but go to disk as zeros.
  EXPECT_EQ(block->Data()[100], 'q');
  blob->ReleaseBuffer(block);
  blob->FlushBuffers(false);
  blob->WriteHeader(false);
  const Bytes file = ReadFileBytes(BlobPath());
  // 512 header bytes and 18 block header bytes precede the data, so this is data byte 29, the last
  // one used.
  EXPECT_EQ(file[512 + 18 + 29], 'j');
  EXPECT_EQ(file[512 + 18 + 30], 0);
  EXPECT_EQ(file[512 + 18 + 100], 0);

  // A used size beyond the data area on disk is the BLOB file's corruption.
  Bytes damaged = file;
  platform::StoreLE16(&damaged[512 + 8], 495);
  blob->Close();
  WriteFileBytes(BlobPath(), damaged);
  blob->Open();
  ASSERT_TRUE(blob->GetBlock(nullptr, 1, false, 0, block));
  // GetUsedSize reports the stored number unchecked; ReadData is what rejects it, even for a
  // 10-byte read that would fit. The code differs from the one for a caller's bad range.
  EXPECT_EQ(block->GetUsedSize(), 495);
  EXPECT_EQ(RaisedCode([&] { block->ReadData(0, 10, out); }), DUVEZE_MEMOCORRUPT);
  blob->ReleaseBuffer(block);
}

TEST_F(BlobFile, LargestBlocks) {
  Make(65536);
  EXPECT_EQ(blob->GetDiskBufferSize(), 65536u);
  // 65,536 - 18 = 65,518 is the largest used size, and it still fits the 16-bit field.
  Bytes value(65518);
  std::iota(value.begin(), value.end(), 0);
  AppendBlock(0, 0, 1, 65518, value);
  // A single byte of data still occupies a whole block on disk, hence the two full blocks in the
  // size below.
  AppendBlock(0, 0, 2, 1, {9});
  blob->FlushBuffers(false);
  blob->WriteHeader(false);
  EXPECT_EQ(ReadFileBytes(BlobPath()).size(), 512u + 2 * 65536);
  blob->Close();
  blob->Open();
  TBlock* block = nullptr;
  ASSERT_TRUE(blob->GetBlock(nullptr, 1, false, 0, block));
  EXPECT_EQ(block->GetUsedSize(), 65518);
  Bytes read(65518);
  EXPECT_EQ(block->ReadData(0, 65518, read.data()), 65518u);
  EXPECT_EQ(read, value);
  blob->ReleaseBuffer(block);
  EXPECT_EQ(RaisedCode([&] {
              TBlock* b = nullptr;
              blob->GetBlock(nullptr, 1, false, 0, b);
              // WriteData raises here (1 + 65,518 is one over), so the release sits in a
              // destructor that runs as the exception unwinds; otherwise the buffer would stay
              // held.
              struct TRelease {
                TBlobFile& file;
                TBlock* block;
                ~TRelease() { file.ReleaseBuffer(block); }
              } release{*blob, b};
              b->WriteData(1, 65518, read.data());
            }),
            DUVEZE_INVALIDBLOBLEN);
}

TEST_F(BlobFile, HeaderValuesAndReadAhead) {
  Make(128);
  // Builds one chain 1 to 10 in which block n holds n bytes, so the used size identifies the
  // block. Numbering starts at 1, which leaves 0 to mean no neighbour at either end.
  for (uint32_t n = 1; n <= 10; ++n) AppendBlock(n - 1, n < 10 ? n + 1 : 0, 5, 0, Bytes(n, static_cast<uint8_t>(n)));
  blob->SetFreeBlobBlockHead(4);
  EXPECT_EQ(blob->GetFreeBlobBlock(), 4u);
  blob->FlushBuffers(false);
  blob->WriteHeader(false);
  blob->Close();
  blob->Open();
  EXPECT_EQ(blob->GetFreeBlobBlock(), 4u);
  // The last block number stays 10 although the free head was set to 4, so the one is not derived
  // from the other.
  EXPECT_EQ(blob->GetLastBufferNumber(), 10);
  // The cursor's BLOB read-ahead reads a chain in one batch.
  table_.blob_read_ahead = 6;
  TBlock* block = nullptr;
  // With a read-ahead of 6, asking for block 2 brings in blocks 2 to 7. The loop below then finds
  // 3 to 7 in memory and the read count stays at 1.
  ASSERT_TRUE(blob->GetBlock(nullptr, 2, true, 1, block));
  blob->ReleaseBuffer(block);
  EXPECT_EQ(blob->Reads(), 1);
  for (int32_t n = 3; n <= 7; ++n) {
    ASSERT_TRUE(blob->GetBlock(nullptr, n, true, 1, block));
    EXPECT_EQ(block->GetUsedSize(), n);
    EXPECT_EQ(block->GetPriorBlock(), static_cast<uint32_t>(n - 1));
    blob->ReleaseBuffer(block);
  }
  EXPECT_EQ(blob->Reads(), 1);

  EXPECT_FALSE(blob->RefreshHeader());
  // A second object on the same path plays another program. RefreshHeader returns false while the
  // header on disk is unchanged and true once the other's WriteHeader has altered it.
  TBlobFile other(*engine_, &table_, *data);
  other.FileName = BlobPath();
  other.Open();
  other.SetFreeBlobBlockHead(9);
  other.WriteHeader(false);
  other.Close();
  EXPECT_TRUE(blob->RefreshHeader());
  EXPECT_EQ(blob->GetFreeBlobBlock(), 9u);
  const uint32_t counter = blob->GetChangeCount();
  blob->MarkHeaderChanged();
  EXPECT_EQ(blob->GetChangeCount(), counter + 1);
  // Emptying also resets the change count to 0, and the free head returns to 1 as in a new file.
  blob->EmptyFile();
  EXPECT_EQ(blob->GetFreeBlobBlock(), 1u);
  EXPECT_EQ(blob->GetChangeCount(), 0u);
  blob->WriteHeader(false);
  EXPECT_EQ(ReadFileBytes(BlobPath()).size(), 512u);
}

TEST_F(BlobFile, OpenRefusals) {
  Make(512);
  blob->Close();
  // Both headers are on disk and both files closed before the copies are taken, since every case
  // starts from these bytes.
  data->WriteHeader(true);
  data->Close();
  const Bytes good_blob = ReadFileBytes(BlobPath());
  const Bytes good_data = ReadFileBytes(DataPath());
  struct Case {
    const char* what;
    uint32_t block_size;
    uint8_t version;
    uint16_t code;
  };
  // A block of 18 bytes would be all header, while 19 leaves one data byte; 65,536 is the upper
  // end. Code 0 stands for an Open that raises nothing.
  const Case cases[] = {
      {"sound", 512, 6, 0},
      {"block size 18", 18, 6, DUVEZE_HEADERCORRUPT},
      {"block size 19", 19, 6, 0},
      {"block size 65,536", 65536, 6, 0},
      {"block size 65,537", 65537, 6, DUVEZE_HEADERCORRUPT},
      {"older format", 512, 4, DUVEZE_OLDVERSION},
      {"newer format", 512, 9, DUVEZE_BADSIGNATURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes d = good_data;
    // The block size is patched in the data file's header and the version in the BLOB file's. The
    // data file must still open with a bad size, as its Open is not wrapped; the refusal comes
    // from the BLOB file.
    platform::StoreLE32(&d[51], c.block_size);
    Bytes b = good_blob;
    b[8] = c.version;
    WriteFileBytes(DataPath(), d);
    WriteFileBytes(BlobPath(), b);
    data->Open();
    EXPECT_EQ(RaisedCode([&] { blob->Open(); }), c.code);
    EXPECT_EQ(blob->Opened(), c.code == 0);
    if (blob->Opened()) blob->Close();
    data->Close();
  }
  // Creating with a block size the engine refuses.
  data->Open();
  data->SetBlobBlockSize(65537);
  // The same size of 65,537 is a corrupt header when found on opening, but a limit error when
  // asked for on creation.
  EXPECT_EQ(RaisedCode([&] { blob->CreateFile(); }), DUVEZE_BLOBLIMIT);
}

// Damaged blocks read as the corrupt error or soundly; damaged headers open
// with an error or soundly and then verify once repaired.
TEST_F(BlobFile, DamagedBlocksAndHeaders) {
  Make(64);
  for (uint32_t n = 1; n <= 4; ++n) AppendBlock(n - 1, n < 4 ? n + 1 : 0, 3, 4 * 46, Bytes(46, 'b'));
  blob->FlushBuffers(false);
  blob->WriteHeader(false);
  blob->Close();
  const Bytes good = ReadFileBytes(BlobPath());
  // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
  std::mt19937 random(23);
  int sound = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes bytes = good;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < flips; ++k) {
      // About half the flips land in the first 40 header bytes, the rest anywhere in the four
      // 64-byte blocks.
      const size_t at = random() % 2 ? random() % 40 : 512 + random() % (4 * 64);
      bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
    }
    // Every twentieth round also cuts the file somewhere within its blocks, at 512 to 767 bytes.
    if (round % 20 == 0) bytes.resize(512 + random() % (4 * 64));
    WriteFileBytes(BlobPath(), bytes);
    try {
      blob->Open();
    } catch (const EDUVEZEEngineError&) {
      // A failed Open must leave the file closed, or the next round could not start afresh.
      EXPECT_FALSE(blob->Opened());
      continue;
    }
    for (int32_t n = 1; n <= std::min(blob->GetLastBufferNumber(), 8); ++n) {
      // The outer wrapper absorbs errors from GetBlock. ReadData has its own inside, so that its
      // error does not skip the release.
      RaisedCode([&] {
        TBlock* block = nullptr;
        if (!blob->GetBlock(nullptr, n, true, 1, block)) return;
        char out[64];
        const uint16_t code = RaisedCode([&] { block->ReadData(0, block->DataCapacity(), out); });
        EXPECT_TRUE(code == 0 || code == DUVEZE_MEMOCORRUPT);
        if (code == 0) ++sound;
        blob->ReleaseBuffer(block);
      });
    }
    // Damage may make this first check raise, so its result is ignored. The check after
    // RepairHeader is not wrapped: an error there fails the test.
    RaisedCode([&] { blob->VerifyHeader(); });
    table_.log.clear();
    blob->RepairHeader(nullptr, false);
    blob->VerifyHeader();
    blob->WriteHeader(false);
    blob->Close();
  }
  // Guards against a test that passes only because no block was ever read successfully.
  EXPECT_GT(sound, 0);
}

TEST_F(BlobFile, BlobBuffers) {
  TBlobBuffer buffer(*engine_, nullptr);
  EXPECT_TRUE(TSafeObject::IsValid(&buffer));
  EXPECT_EQ(TSafeObject::FromHandleAs<TBlobBuffer>(buffer.Handle()), &buffer);
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_FALSE(buffer.Modified);
  // Setting the size it already has does not count as a change.
  buffer.SetSize(0);
  EXPECT_FALSE(buffer.Modified);
  buffer.SetSize(5);
  EXPECT_TRUE(buffer.Modified);
  EXPECT_EQ(Bytes(buffer.Data(), buffer.Data() + 5), Bytes(5, 0));
  std::copy_n("hello", 5, buffer.Data());
  // The original is a copy of its own: the resizes below leave it at "hello".
  buffer.SaveOriginal();
  buffer.SetSize(3);
  // Growing again clears the added byte, so the fourth is 0 and not the old "l" left from before
  // the shrink.
  buffer.SetSize(4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Data()), 4), std::string("hel\0", 4));
  EXPECT_EQ(buffer.OriginalSize(), 5u);
  EXPECT_EQ(std::string(buffer.Original().begin(), buffer.Original().end()), "hello");
  buffer.DecOpenCount();
  EXPECT_EQ(buffer.OpenCount(), 0);
  buffer.IncOpenCount();
  buffer.IncOpenCount();
  buffer.DecOpenCount();
  EXPECT_EQ(buffer.OpenCount(), 1);

  // Level 0 keeps the value as given; an empty value stays empty.
  buffer.Compress();
  EXPECT_EQ(buffer.Size(), 4u);
  buffer.Field.SetBlobCompression(6);
  TBlobBuffer empty(*engine_, nullptr);
  empty.Field.SetBlobCompression(6);
  empty.Compress();
  EXPECT_EQ(empty.Size(), 0u);

  // Level 6 stores what zlib's uncompress restores.
  Bytes text;
  // An 11-byte phrase repeated over 3,000 bytes is sure to compress, which the size comparison
  // below relies on.
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<uint8_t>("BLOB value "[i % 11]));
  buffer.SetSize(static_cast<uint32_t>(text.size()));
  std::copy(text.begin(), text.end(), buffer.Data());
  buffer.Compress();
  EXPECT_LT(buffer.Size(), text.size());
  Bytes restored(text.size());
  // Goes in as the room available and comes back as the length restored.
  uLongf length = restored.size();
  ASSERT_EQ(uncompress(restored.data(), &length, buffer.Data(), buffer.Size()), Z_OK);
  EXPECT_EQ(length, text.size());
  EXPECT_EQ(restored, text);
  // The buffer grows back to 3,000 bytes with only the compressed bytes to go by.
  buffer.Decompress();
  EXPECT_EQ(Bytes(buffer.Data(), buffer.Data() + buffer.Size()), text);
  buffer.SetSize(7);
  std::copy_n("garbage", 7, buffer.Data());
  EXPECT_EQ(RaisedCode([&] { buffer.Decompress(); }), DUVEZE_UNCOMPRESS);

  TSafeObject::THandle handle = 0;
  {
    TBlobBuffer gone(*engine_, nullptr);
    handle = gone.Handle();
  }
  // A handle outlives its object harmlessly: once the buffer is destroyed, looking it up gives
  // null and not a stale pointer.
  EXPECT_EQ(TSafeObject::FromHandle(handle), nullptr);
}

}  // namespace
}  // namespace engine
