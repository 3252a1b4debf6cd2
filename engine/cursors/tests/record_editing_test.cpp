// Record editing, navigation and field access of a cursor over a table of
// three indexes, checked against a model: a map of the records by key,
// ordered as each index orders them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cursors/tests/record_test_support.h"
#include "platform/testing/fault_file_system.h"

namespace engine::testing {
namespace {

// What the tables should hold, kept next to the engine's own copy in the first test. Each change
// accepted by the cursor is repeated on a map of these records, ModelOrder turns the map into the
// key sequence an index should give, and walks of the cursor are compared with it. The map's key
// is the record's key field, so it isn't repeated here; the id is kept because it decides the
// order of equal names or counts.
struct ModelRecord {
  std::string name;
  int32_t count = 0;
  uint32_t id = 0;  // RecordID
};

// Answers the keys in the order that index should walk them. The map already iterates by ascending
// key, so index 0, and a number other than 1 or 2, needs no sort.
std::vector<int32_t> ModelOrder(const std::map<int32_t, ModelRecord>& model, uint8_t index) {
  std::vector<std::pair<int32_t, ModelRecord>> rows(model.begin(), model.end());
  if (index == 1) {
    // Names compare without regard to case and equal ones fall back to the id: "Beta" with id 4
    // comes after "BETA" with id 2. Without the id the order of such a pair would be left to the
    // key order of the map.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      return std::make_tuple(Upper(a.second.name), a.second.id) < std::make_tuple(Upper(b.second.name), b.second.id);
    });
  } else if (index == 2) {
    // Descending by count, got by comparing negated values: counts 3 and -3 compare as -3 and 3,
    // so 3 comes first. The widening to 64 bits keeps the negation from overflowing for the lowest
    // 32-bit value. Ties still go by ascending id.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      return std::make_tuple(-static_cast<int64_t>(a.second.count), a.second.id) <
             std::make_tuple(-static_cast<int64_t>(b.second.count), b.second.id);
    });
  }
  std::vector<int32_t> keys;
  for (const auto& row : rows) keys.push_back(row.first);
  return keys;
}

class RecordEditing : public CursorTest {};

// Runs 360 random steps against the table and the model together, comparing all orders after every
// 60. A step the engine refuses must leave both sides as they were, so the model is changed only
// after the code has been checked.
TEST_F(RecordEditing, EveryIndexFollowsAModelOfAppendsModifiesAndDeletes) {
  auto cursor = NewCursor();
  std::map<int32_t, ModelRecord> model;
  // The fixed seed makes the sequence of steps the same on each run, so a failure can be repeated.
  std::mt19937 random(19);
  // Names that differ only in case, and an empty one, make ties in the name index likely, which
  // brings the id into play.
  const char* names[] = {"alpha", "Beta", "BETA", "gamma", "Delta", "delta", "", "omega"};
  // Compares the cursor with the model in both directions for the three indexes, then in natural
  // order.
  auto check = [&](TDataCursor& c) {
    for (uint8_t index : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
      c.SwitchIndex(index);
      const std::vector<int32_t> expected = ModelOrder(model, index);
      EXPECT_EQ(Walk(c), expected) << "index " << int(index);
      std::vector<int32_t> backward(expected.rbegin(), expected.rend());
      EXPECT_EQ(Walk(c, false), backward) << "index " << int(index);
    }
    // Natural order follows the slots, and an append may take a slot freed earlier, so the
    // sequence says nothing about keys. The walk is therefore sorted and compared as a set; a
    // record shown twice or missed still makes the vectors differ.
    c.SwitchIndex(kNaturalOrder);
    std::vector<int32_t> natural = Walk(c);
    std::sort(natural.begin(), natural.end());
    std::vector<int32_t> keys;
    for (const auto& row : model) keys.push_back(row.first);
    EXPECT_EQ(natural, keys);
    EXPECT_EQ(c.GetTableRecordCount(), model.size());
    // Back to the primary index, which the steps of the next batch walk to find their record.
    c.SwitchIndex(0);
  };
  std::vector<uint8_t> record(cursor->RecordSize());
  for (int batch = 0; batch < 6; ++batch) {
    for (int step = 0; step < 60; ++step) {
      // With 80 possible keys and 360 steps, keys repeat often, so both duplicate appends and hits
      // for modify and delete occur.
      const int32_t key = static_cast<int32_t>(random() % 80);
      const int action = static_cast<int>(random() % 3);
      const std::string name = names[random() % 8];
      const int32_t count = static_cast<int32_t>(random() % 7) - 3;
      auto found = model.find(key);
      // A key that is not in the model turns any action into an append, since there is nothing to
      // modify or delete. Action 0 on a key that is there tests the key violation instead.
      if (action == 0 || found == model.end()) {
        auto item = Item(*cursor, key, name, count);
        const uint16_t code = RaisedCode([&] { cursor->AppendRecord(item.data()); });
        // The duplicate was refused, so the model keeps the old record, and the next check proves
        // that the table did too.
        if (found != model.end()) {
          EXPECT_EQ(code, DUVEZE_KEYVIOL);
          continue;
        }
        ASSERT_EQ(code, 0);
        // The append has written the new record's id into the buffer, and the model takes it from
        // there for its tie-breaking.
        model[key] = {Upper(name) == name ? name : name, count, TDataCursor::GetRecordID(item.data())};
        continue;
      }
      // Stand on the record by walking the primary index to it.
      cursor->SetToBegin();
      // The loop also ends when the records run out, so the assertion after it tells a found
      // record from an exhausted walk.
      while (cursor->GetNextRecord(record.data()) == 0 && IntField(*cursor, record, 1) != key) {
      }
      ASSERT_EQ(IntField(*cursor, record, 1), key);
      if (action == 1) {
        // The new key may be the old one, a free one or one held by another record. Only the last
        // is a violation: 12 to 12 passes, 12 to 30 fails when 30 is in the model.
        int32_t new_key = static_cast<int32_t>(random() % 80);
        cursor->SetFieldData(1, record.data(), &new_key, false);
        cursor->SetFieldData(2, record.data(), name.c_str(), false);
        cursor->SetFieldData(3, record.data(), &count, false);
        const uint16_t code = RaisedCode([&] { cursor->ModifyRecord(record.data()); });
        if (new_key != key && model.count(new_key)) {
          EXPECT_EQ(code, DUVEZE_KEYVIOL);
          continue;
        }
        ASSERT_EQ(code, 0);
        // Copied before the erase, which invalidates the iterator. The id goes along unchanged,
        // because a modified record keeps its id even when its key changes.
        ModelRecord changed = found->second;
        changed.name = name;
        changed.count = count;
        // The erase has to come before the insertion: when new_key equals key, the other order
        // would remove the record just stored.
        model.erase(found);
        model[new_key] = changed;
      } else {
        ASSERT_EQ(RaisedCode([&] { cursor->DeleteRecord(record.data()); }), 0);
        model.erase(found);
      }
    }
    check(*cursor);
  }
  // Every slot freed by a delete is taken again before the file grows.
  const uint32_t physical = cursor->GetPhysicalRecordCount();
  const size_t free_slots = physical - model.size();
  for (size_t i = 0; i < free_slots; ++i) {
    // Keys from 1000 up can't collide with the 0 to 79 used by the random steps.
    auto item = Item(*cursor, 1000 + static_cast<int32_t>(i), "x", 0);
    cursor->AppendRecord(item.data());
    model[1000 + static_cast<int32_t>(i)] = {"x", 0, TDataCursor::GetRecordID(item.data())};
  }
  EXPECT_EQ(cursor->GetPhysicalRecordCount(), physical);
  cursor->CloseCursor(false);
  // The same comparison through a newly opened cursor, so the result doesn't rest on the position
  // or state of the one that made the changes.
  auto reopened = NewCursor();
  check(*reopened);
}

// On an empty table both ends coincide. Each kind of read has its own answer: next gives EOF,
// prior gives BOF, and a read of the current record gives NOCURRREC.
TEST_F(RecordEditing, EmptyTableAnswersItsCodesAndClearsTheBuffer) {
  auto cursor = NewCursor();
  // A non-zero fill makes it visible that a read without a record still overwrites the buffer with
  // zeros. It is filled again before the second read, as the first one has cleared it.
  std::vector<uint8_t> record(cursor->RecordSize(), 0xAB);
  for (uint8_t index : {uint8_t{0}, kNaturalOrder}) {
    cursor->SwitchIndex(index);
    cursor->SetToBegin();
    EXPECT_TRUE(cursor->Bof() && cursor->Eof());
    EXPECT_EQ(cursor->GetNextRecord(record.data()), DUVEZE_EOF);
    EXPECT_EQ(std::count(record.begin(), record.end(), 0), static_cast<long>(record.size()));
    std::fill(record.begin(), record.end(), 0xAB);
    EXPECT_EQ(cursor->GetCurrentRecord(record.data(), false), DUVEZE_NOCURRREC);
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(cursor->GetPriorRecord(record.data()), DUVEZE_BOF);
  }
}

// The ends are positions of their own, before the first record and after the last, and a failed
// move stops there.
TEST_F(RecordEditing, EndsOfTheTableAndCurrentRecord) {
  auto cursor = NewCursor();
  // Appended out of key order, so the expected 1 and 3 at the ends come from the index and not
  // from the order of arrival.
  for (int32_t key : {3, 1, 2}) {
    auto item = Item(*cursor, key, "n", key);
    cursor->AppendRecord(item.data());
  }
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToEnd();
  // After SetToEnd the cursor stands past the last record, so there is no current one, and the
  // code names the end it stands at.
  EXPECT_EQ(cursor->GetCurrentRecord(record.data(), false), DUVEZE_EOF);
  ASSERT_EQ(cursor->GetPriorRecord(record.data()), 0);
  EXPECT_EQ(IntField(*cursor, record, 1), 3);
  EXPECT_EQ(cursor->GetNextRecord(record.data()), DUVEZE_EOF);
  // Running into the end twice must not move the cursor further: one step back still gives key 3.
  // The start behaves likewise below, where one step forward after BOF gives key 1 again.
  EXPECT_EQ(cursor->GetNextRecord(record.data()), DUVEZE_EOF);
  ASSERT_EQ(cursor->GetPriorRecord(record.data()), 0);
  EXPECT_EQ(IntField(*cursor, record, 1), 3);
  cursor->SetToBegin();
  EXPECT_EQ(cursor->GetCurrentRecord(record.data(), false), DUVEZE_BOF);
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntField(*cursor, record, 1), 1);
  EXPECT_EQ(cursor->GetPriorRecord(record.data()), DUVEZE_BOF);
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntField(*cursor, record, 1), 1);
  ASSERT_EQ(cursor->GetCurrentRecord(record.data(), false), 0);
  EXPECT_EQ(IntField(*cursor, record, 1), 1);
}

// Index names match without regard to case, and an unknown name raises its code while the index in
// use stays selected.
TEST_F(RecordEditing, IndexNames) {
  auto cursor = NewCursor();
  cursor->SetIndexName("byname");
  EXPECT_EQ(cursor->IndexNumber(), 1);
  cursor->SetIndexName("BYNAME");
  EXPECT_EQ(cursor->IndexNumber(), 1);
  EXPECT_EQ(RaisedCode([&] { cursor->SetIndexName("Nothing"); }), DUVEZE_INVALIDINDEXNAME);
  EXPECT_EQ(cursor->IndexNumber(), 1);
  cursor->SetIndexName("ByCount");
  EXPECT_EQ(cursor->IndexNumber(), 2);
}

TEST_F(RecordEditing, SwitchingIndexKeepsTheCurrentRecord) {
  auto cursor = NewCursor();
  for (int32_t key : {1, 2, 3, 4}) {
    // Keys 1 to 4 get the names "d", "c", "b" and "a", so name order is the exact reverse of key
    // order and a switch of index shows in the next move.
    auto item = Item(*cursor, key, std::string(1, static_cast<char>('e' - key)), key);
    cursor->AppendRecord(item.data());
  }
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  cursor->GetNextRecord(record.data());
  cursor->GetNextRecord(record.data());  // key 2, name "c"
  cursor->SwitchIndex(1);
  ASSERT_EQ(cursor->GetCurrentRecord(record.data(), false), 0);
  EXPECT_EQ(IntField(*cursor, record, 1), 2);
  // From key 2, name order leads to key 1, while key order would have led to key 3. The position
  // was thus carried over into the new index, not just the record.
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);  // name "d"
  EXPECT_EQ(IntField(*cursor, record, 1), 1);
}

// Two cursors read the same record and the second changes it. The first still holds the image from
// before, and the engine refuses to modify or delete on the strength of it.
TEST_F(RecordEditing, AStaleImageCannotChangeOrDeleteTheRecord) {
  auto first = NewCursor();
  auto second = NewCursor();
  auto item = Item(*first, 7, "seven", 7);
  first->AppendRecord(item.data());
  std::vector<uint8_t> seen(first->RecordSize());
  std::vector<uint8_t> other(first->RecordSize());
  first->SetToBegin();
  ASSERT_EQ(first->GetNextRecord(seen.data()), 0);
  second->SetToBegin();
  ASSERT_EQ(second->GetNextRecord(other.data()), 0);
  int32_t count = 70;
  second->SetFieldData(3, other.data(), &count, false);
  second->ModifyRecord(other.data());
  for (bool remove : {false, true}) {
    // A fresh copy for each attempt, as the calls take a writable buffer and the old image is
    // needed unaltered for the locked read below.
    std::vector<uint8_t> stale = seen;
    const uint16_t code =
        RaisedCode([&] { remove ? first->DeleteRecord(stale.data()) : first->ModifyRecord(stale.data()); });
    EXPECT_EQ(code, DUVEZE_KEYORRECDELETED);
  }
  std::vector<uint8_t> now(first->RecordSize());
  // Read anew: a count of 70 shows that the second cursor's change survived both refused attempts.
  first->SetToBegin();
  ASSERT_EQ(first->GetNextRecord(now.data()), 0);
  EXPECT_EQ(IntField(*first, now, 3), 70);
  // A locked read compares with the record as stored once locked.
  EXPECT_EQ(RaisedCode([&] { first->GetCurrentRecord(seen.data(), true); }), DUVEZE_KEYORRECDELETED);
  // For a locked read the buffer is input as well: the image with count 7 was refused above, and
  // the one just read, with count 70, matches the stored record.
  EXPECT_EQ(first->GetCurrentRecord(now.data(), true), 0);
  first->CancelRecord();
}

TEST_F(RecordEditing, NaturalOrderNeverShowsDeletedSlots) {
  auto cursor = NewCursor();
  for (int32_t key = 1; key <= 5; ++key) {
    auto item = Item(*cursor, key, "n", key);
    cursor->AppendRecord(item.data());
  }
  std::vector<uint8_t> record(cursor->RecordSize());
  // Frees the first, a middle and the last slot, so that both walks must skip a deleted slot at
  // their start, between records and at their end.
  for (int32_t key : {1, 3, 5}) {
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0 && IntField(*cursor, record, 1) != key) {
    }
    cursor->DeleteRecord(record.data());
  }
  cursor->SwitchIndex(kNaturalOrder);
  EXPECT_EQ(Walk(*cursor), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(Walk(*cursor, false), (std::vector<int32_t>{4, 2}));
  EXPECT_EQ(cursor->GetTableRecordCount(), 2u);
}

// Natural order after changes made by others: another cursor of this
// session (the table's active records kept by its edits), a cursor of
// another session (a change seen through the files), with transactions
// and without. Deleted slots taken again by appends show, deleted records
// never; both ways agree with the primary index.
TEST_F(RecordEditing, NaturalOrderFollowsChangesByOtherCursorsAndSessions) {
  // A second session with its own directory object, so its changes don't pass through the first
  // directory's tables in memory.
  TDataDirectory& elsewhere = Open(engine_->AddSession());
  // Another session's changes are seen through the table's read lock.
  directory_->Session().SetStrictChangeDetection(true);
  const std::vector<std::string> tables = {"Items"};
  for (bool other_session : {false, true}) {
    for (bool transaction : {false, true}) {
      // Each of the four combinations starts from an empty table. The cursors are declared inside
      // the loop body, so those of the last pass are gone before the table is deleted.
      directory_->DeleteTable("Items");
      MakeItems(*directory_, "Items");
      // Opened before the changes and kept through all rounds: its natural order has to notice
      // each round's edits without being opened again.
      auto walker = NewCursor();
      walker->SwitchIndex(kNaturalOrder);
      auto changer = NewCursor(other_session ? &elsewhere : directory_);
      TDataDirectory& changing = other_session ? elsewhere : *directory_;
      // Seeded anew, so the four combinations go through the same appends and deletes and differ
      // only in who makes them and how.
      std::mt19937 random(7);
      std::map<int32_t, int> model;
      int32_t next_key = 1;
      for (int round = 0; round < 12; ++round) {
        if (transaction) changing.StartTransaction(false, tables);
        for (int i = 0; i < 6; ++i) {
          // About two steps in three append, so the table grows while deletes keep freeing slots.
          // Keys are never used twice, though slots may be.
          if (model.empty() || random() % 3 != 0) {
            auto item = Item(*changer, next_key, "n", 0);
            changer->AppendRecord(item.data());
            // The map serves as an ordered set here; the value is not read.
            model[next_key++] = 1;
            continue;
          }
          auto victim = model.begin();
          std::advance(victim, random() % model.size());
          std::vector<uint8_t> record(changer->RecordSize());
          changer->SetToBegin();
          while (changer->GetNextRecord(record.data()) == 0 && IntField(*changer, record, 1) != victim->first) {
          }
          changer->DeleteRecord(record.data());
          model.erase(victim);
        }
        // Committed before the walker looks, so that even a walker in another session is expected
        // to see the round's changes.
        if (transaction) changing.Commit(false, true, false);
        std::vector<int32_t> forward = Walk(*walker);
        std::vector<int32_t> backward = Walk(*walker, false);
        std::reverse(backward.begin(), backward.end());
        // Compared before sorting: the two directions must agree on the exact sequence, while the
        // keys are compared with the model as a set.
        EXPECT_EQ(forward, backward);
        std::sort(forward.begin(), forward.end());
        std::vector<int32_t> keys;
        for (const auto& entry : model) keys.push_back(entry.first);
        EXPECT_EQ(forward, keys) << "other session " << other_session << " transaction " << transaction
                                 << " round " << round;
      }
    }
  }
}

// A rolled-back delete leaves the record in natural order, also once
// another session's change has brought the table's change counter to the
// value the delete had given it in memory.
TEST_F(RecordEditing, NaturalOrderAfterARolledBackDelete) {
  // The second session's modify is there to move the table's change counter on after the rollback;
  // it changes a count, so the expected keys stay the same.
  TDataDirectory& elsewhere = Open(engine_->AddSession());
  directory_->Session().SetStrictChangeDetection(true);
  auto walker = NewCursor();
  for (int32_t key = 1; key <= 3; ++key) {
    auto item = Item(*walker, key, "n", key);
    walker->AppendRecord(item.data());
  }
  walker->SwitchIndex(kNaturalOrder);
  ASSERT_EQ(Walk(*walker), (std::vector<int32_t>{1, 2, 3}));
  const std::vector<std::string> tables = {"Items"};
  directory_->StartTransaction(false, tables);
  std::vector<uint8_t> record(walker->RecordSize());
  walker->SetToBegin();
  ASSERT_EQ(walker->GetNextRecord(record.data()), 0);
  // The second record in natural order is key 2, since the three went into a new table one after
  // the other.
  ASSERT_EQ(walker->GetNextRecord(record.data()), 0);
  walker->DeleteRecord(record.data());
  // Inside the transaction the walk already leaves out the deleted record, so natural order has
  // taken in the delete that is about to be undone.
  EXPECT_EQ(Walk(*walker), (std::vector<int32_t>{1, 3}));
  directory_->Rollback(false);
  auto changer = NewCursor(&elsewhere);
  changer->SetToBegin();
  ASSERT_EQ(changer->GetNextRecord(record.data()), 0);
  int32_t count = 50;
  changer->SetFieldData(3, record.data(), &count, false);
  changer->ModifyRecord(record.data());
  // All three again: what was worked out for natural order during the transaction must not be
  // taken as current after the rollback.
  EXPECT_EQ(Walk(*walker), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Walk(*walker, false), (std::vector<int32_t>{3, 2, 1}));
}

// The first natural walk inside a transaction counts the active records
// from the cache where it holds a unit: a slot deleted on disk and taken
// again by an append not yet written is active.
TEST_F(RecordEditing, NaturalOrderCountsUnitsHeldInTheCache) {
  auto cursor = NewCursor();
  for (int32_t key = 1; key <= 40; ++key) {
    auto item = Item(*cursor, key, "n", key);
    cursor->AppendRecord(item.data());
  }
  std::vector<uint8_t> record(cursor->RecordSize());
  // Leaves three free slots in the written table for the appends inside the transaction to take.
  for (int32_t key : {7, 20, 33}) {
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0 && IntField(*cursor, record, 1) != key) {
    }
    cursor->DeleteRecord(record.data());
  }
  const std::vector<std::string> tables = {"Items"};
  directory_->StartTransaction(false, tables);
  std::vector<int32_t> expected;
  for (int32_t key = 1; key <= 40; ++key) {
    if (key != 7 && key != 20 && key != 33) expected.push_back(key);
  }
  for (int32_t key = 41; key <= 42; ++key) {
    auto item = Item(*cursor, key, "n", key);
    cursor->AppendRecord(item.data());
    expected.push_back(key);
  }
  // Opened after the appends, and in natural order from its first walk, so the active records are
  // counted while the transaction's changes are still pending.
  auto walker = NewCursor();
  walker->SwitchIndex(kNaturalOrder);
  std::vector<int32_t> seen = Walk(*walker);
  // Keys 41 and 42 may stand in slots freed by 7, 20 or 33, in the middle of the table, so the
  // sequence is sorted first. Expected are 37 remaining keys and the two new ones.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected);
  directory_->Rollback(false);
}

// An encrypted table's records are deciphered before their status counts
// in natural order.
TEST_F(RecordEditing, NaturalOrderOfAnEncryptedTable) {
  TTableProperties properties;
  properties.Encrypted = true;
  properties.Password = "secret";
  // The password is given to the session before the table is created and opened; the reading
  // session further down needs it as well.
  directory_->Session().AddPassword("secret");
  const std::vector<TFieldDefinition> fields = ItemFields(false);
  TDataTable& table = directory_->CreateTable("Vault", false, fields, ItemIndexes(fields), properties);
  directory_->CloseTable(&table, false, false, false, false);
  std::vector<int32_t> expected;
  {
    // This cursor lives in a block of its own and is gone before the other session opens the
    // table.
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName("Vault");
    cursor->OpenCursor(false);
    for (int32_t key = 1; key <= 40; ++key) {
      auto item = Item(*cursor, key, "n", key);
      cursor->AppendRecord(item.data());
    }
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetToBegin();
    // Deletes 3, 6 and so on up to 39 during the walk and collects the other 27 keys as expected.
    // This relies on the move after a delete answering the next record without skipping it.
    while (cursor->GetNextRecord(record.data()) == 0) {
      if (IntField(*cursor, record, 1) % 3 == 0) {
        cursor->DeleteRecord(record.data());
      } else {
        expected.push_back(IntField(*cursor, record, 1));
      }
    }
  }
  TDataSession& reader = engine_->AddSession();
  reader.AddPassword("secret");
  TDataDirectory& other = Open(reader);
  auto cursor = std::make_unique<TDataCursor>(other, false);
  cursor->SetTableName("Vault");
  cursor->OpenCursor(false);
  cursor->SwitchIndex(kNaturalOrder);
  // Not sorted this time: nothing was appended after the deletes, so no slot was taken again and
  // natural order is still the order of the appends.
  EXPECT_EQ(Walk(*cursor), expected);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(Walk(*cursor, false), expected);
}

// A walk that deletes records as it goes (as a DELETE statement does)
// meets every record once in every order: after a delete the next forward
// move answers the record after the deleted one.
TEST_F(RecordEditing, DeletingWhileWalkingMeetsEveryRecord) {
  for (uint8_t order : {uint8_t{0}, uint8_t{1}, uint8_t{2}, kNaturalOrder}) {
    directory_->DeleteTable("Items");
    MakeItems(*directory_, "Items");
    auto cursor = NewCursor();
    for (int32_t key = 1; key <= 12; ++key) {
      // Names repeat every 5 keys and counts every 4, so the secondary indexes hold ties, and
      // deletes must find their way among equal entries.
      auto item = Item(*cursor, key, "n" + std::to_string(key % 5), key % 4);
      cursor->AppendRecord(item.data());
    }
    cursor->SwitchIndex(order);
    std::vector<uint8_t> record(cursor->RecordSize());
    std::vector<int32_t> met;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      met.push_back(IntField(*cursor, record, 1));
      // Keeps 1, 4, 7 and 10 and deletes the rest. By key that means two deletes in a row, 2 then
      // 3, where a cursor that stepped once too often would miss the second.
      if (IntField(*cursor, record, 1) % 3 != 1) cursor->DeleteRecord(record.data());
    }
    std::sort(met.begin(), met.end());
    std::vector<int32_t> all(12);
    std::iota(all.begin(), all.end(), 1);
    // Against 1 to 12 the sorted list shows both a record missed and one met twice.
    EXPECT_EQ(met, all) << "order " << int(order);
    cursor->SwitchIndex(0);
    EXPECT_EQ(Walk(*cursor), (std::vector<int32_t>{1, 4, 7, 10})) << "order " << int(order);
  }
}

// After a delete the cursor stands on the next record only until it moves
// elsewhere: from the record an append re-finds, the next move steps on.
TEST_F(RecordEditing, AMoveAfterADeleteAndARefindingAppendStepsOn) {
  auto cursor = NewCursor();
  for (int32_t key = 1; key <= 5; ++key) {
    auto item = Item(*cursor, key, "n", key);
    cursor->AppendRecord(item.data());
  }
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  ASSERT_EQ(IntField(*cursor, record, 1), 2);
  // The cursor now stands on key 3, and a forward move at this point would answer that record
  // itself.
  cursor->DeleteRecord(record.data());
  TDataCursor::TAppendOptions options;
  // Refind puts the cursor on the appended record. If the state left by the delete outlived this,
  // the next move would answer key 10 once more and not the end.
  options.Refind = true;
  auto appended = Item(*cursor, 10, "n", 10);
  cursor->AppendRecord(appended.data(), options);
  // On the appended record, the last by key: nothing follows it.
  EXPECT_EQ(cursor->GetNextRecord(record.data()), DUVEZE_EOF);
}

// A change that was made and whose record unlock is then refused reports
// 10242 as it is: the record-error hook, whose retry answer would make the
// change a second time, is not asked.
TEST_F(RecordEditing, ARefusedUnlockAfterAChangeIsReportedWithoutARetry) {
  platform::testing::FaultFileSystem refusals("Items.dat");
  auto cursor = NewCursor();
  for (int32_t key = 1; key <= 3; ++key) {
    auto item = Item(*cursor, key, "n", key);
    cursor->AppendRecord(item.data());
  }
  int asked = 0;
  // Would answer retry (2) the first time and fail (0) after that, so a wrongly asked hook shows
  // up in the result but can't loop for ever.
  engine_->SetRecordErrorDispatch(
      [&](uint8_t, TDataSession&, std::exception_ptr, uint8_t*, TDataCursor&, TDataDirectory&) -> uint8_t {
        return ++asked == 1 ? 2 : 0;
      });
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  // The range is given back, then the unlock reported refused.
  refusals.Arm(platform::testing::Fault::Nth(platform::testing::kUnlockOp, 1).After());
  EXPECT_EQ(RaisedCode([&] { cursor->DeleteRecord(record.data()); }), DUVEZE_UNLOCKFAILED);
  EXPECT_TRUE(refusals.Fired());
  refusals.Disarm();
  // The hook holds a reference to a local variable, so it is taken off before the test returns.
  engine_->SetRecordErrorDispatch(nullptr);
  EXPECT_EQ(asked, 0);
  // The delete stands although the call reported an error: key 2 is gone, and the record count
  // agrees.
  EXPECT_EQ(Walk(*cursor), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(cursor->GetTableRecordCount(), 2u);
}

TEST_F(RecordEditing, FieldValuesAsWritten) {
  auto cursor = NewCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->InitNewRecord(record.data());
  struct Case {
    const char* in;
    const char* out;
    bool null;
  };
  // Trailing blanks are dropped, a value with nothing left is null, and 26 letters are cut to the
  // field's 20. The cases share one record buffer, so the empty value also has to clear the text
  // stored before it.
  for (const Case& c : {Case{"plain", "plain", false}, Case{"trail   ", "trail", false}, Case{"", "", true},
                        Case{"   ", "", true}, Case{"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst", false}}) {
    cursor->SetFieldData(2, record.data(), c.in, false);
    bool null = false;
    // Twenty characters and the terminator.
    char text[21] = {};
    cursor->GetFieldData(2, record.data(), null, text);
    EXPECT_EQ(null, c.null) << c.in;
    EXPECT_STREQ(text, c.out) << c.in;
  }
  cursor->SetFieldData(3, record.data(), nullptr, true);
  bool null = false;
  // Without an output buffer the call still answers whether the field is null.
  cursor->GetFieldData(3, record.data(), null, nullptr);
  EXPECT_TRUE(null);
  EXPECT_EQ(RaisedCode([&] { cursor->GetFieldData(9, record.data(), null, nullptr); }), DUVEZE_OUTOFRANGE);
  EXPECT_EQ(RaisedCode([&] { cursor->FieldDescByName("Missing"); }), DUVEZE_OUTOFRANGE);
  EXPECT_EQ(cursor->FieldDescByName("count").Definition.Number(), 3);
  EXPECT_TRUE(cursor->HasField("NAME"));
  uint32_t id = 0;
  TDataCursor::SetRecordID(record.data(), 77);
  // The record id is not among the table's own fields but is read through the same call under a
  // reserved number, and is not null once set.
  cursor->GetFieldData(kRecordIDFieldNumber, record.data(), null, &id);
  EXPECT_FALSE(null);
  EXPECT_EQ(id, 77u);
}

TEST_F(RecordEditing, ReadOnlyCursorRefusesEveryChange) {
  auto cursor = std::make_unique<TDataCursor>(*directory_, false);
  cursor->SetTableName("Items");
  cursor->ReadOnly = true;
  cursor->OpenCursor(false);
  auto item = Item(*cursor, 1, "a", 1);
  EXPECT_EQ(RaisedCode([&] { cursor->AppendRecord(item.data()); }), DUVEZE_OSEACCES);
  // The table is empty, so there is no such record to delete; the answer is nevertheless the
  // access code.
  EXPECT_EQ(RaisedCode([&] { cursor->DeleteRecord(item.data()); }), DUVEZE_OSEACCES);
  EXPECT_EQ(cursor->GetTableRecordCount(), 0u);
}

TEST_F(RecordEditing, RecordIDsAndDigest) {
  auto cursor = NewCursor();
  auto a = Item(*cursor, 1, "same", 5);
  auto b = Item(*cursor, 2, "same", 5);
  cursor->AppendRecord(a.data());
  cursor->AppendRecord(b.data());
  EXPECT_EQ(TDataCursor::GetRecordID(b.data()), TDataCursor::GetRecordID(a.data()) + 1);
  TMD5Digest da{};
  TMD5Digest db{};
  cursor->ComputeRecordHash(a.data(), da);
  cursor->ComputeRecordHash(b.data(), db);
  EXPECT_NE(da, db);  // the keys differ
  // The digest lies in the record buffer from byte 9 on, and computing it again from the appended
  // record must give those same bytes.
  EXPECT_TRUE(std::equal(da.begin(), da.end(), a.begin() + 9));
}

// A field definition's exclusion mark is stored with the table, gives the
// field its room in the record (unlike the layout-skip flag), keeps it out
// of the digest and marks its descriptor as left out of copies.
TEST_F(RecordEditing, ExcludedFieldsTakeRoomButStayOutOfTheDigest) {
  std::vector<TFieldDefinition> fields = ItemFields(false);
  MakeItems(*directory_, "Plain", false, fields);
  // The vector counts from 0 and field numbers from 1, so this is the field that GetFieldDesc(3)
  // describes below.
  fields[2].SetExcluded(true);  // count
  MakeItems(*directory_, "Marked", false, fields);
  auto open = [&](const char* name) {
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName(name);
    cursor->OpenCursor(false);
    return cursor;
  };
  auto plain = open("Plain");
  auto marked = open("Marked");
  EXPECT_EQ(marked->RecordSize(), plain->RecordSize());
  EXPECT_TRUE(marked->GetFieldDesc(3).CopyExcluded);
  EXPECT_FALSE(marked->GetFieldDesc(2).CopyExcluded);
  EXPECT_FALSE(plain->GetFieldDesc(3).CopyExcluded);
  for (TDataCursor* cursor : {plain.get(), marked.get()}) {
    // The records are not appended, as the digest is computed from the buffer alone. a and b
    // differ in count, a and c in name.
    auto a = Item(*cursor, 1, "same", 5);
    auto b = Item(*cursor, 1, "same", 6);
    auto c = Item(*cursor, 1, "other", 5);
    TMD5Digest da{};
    TMD5Digest db{};
    TMD5Digest dc{};
    cursor->ComputeRecordHash(a.data(), da);
    cursor->ComputeRecordHash(b.data(), db);
    cursor->ComputeRecordHash(c.data(), dc);
    // One expectation for both tables: the digests must be equal in the marked table, where the
    // count is left out, and different in the plain one. The name counts in both.
    EXPECT_EQ(da == db, cursor == marked.get());  // only the count differs
    EXPECT_NE(da, dc);
  }
}

// A trigger that fails after the change was made: the change stands, the
// trigger's error reaches the caller as it is, and the record-error hook
// (whose retry answer would make the change twice) is not asked. A
// failing before-trigger goes through the hook like any failed change.
TEST_F(RecordEditing, AFailingAfterTriggerLeavesTheChangeMadeOnce) {
  auto cursor = NewCursor();
  for (int32_t key = 1; key <= 3; ++key) {
    auto item = Item(*cursor, key, "n", key);
    cursor->AppendRecord(item.data());
  }
  struct Case {
    uint8_t failing_kind;  // trigger kind: 2 x operation + 1 for after
    std::vector<int32_t> keys;  // the table afterwards
    int asked;  // record-error hook calls
  };
  // The cases build on each other and must run in this order: the insert adds key 10, the update
  // makes it 20, the delete removes it, and the refused insert leaves the first three records.
  const Case cases[] = {
      {1, {1, 2, 3, 10}, 0},  // after insert
      {3, {1, 2, 3, 20}, 0},  // after update: key 10 becomes 20
      {5, {1, 2, 3}, 0},      // after delete
      {0, {1, 2, 3}, 1},      // before insert: refused, the hook answers fail
  };
  int asked = 0;
  uint8_t failing = 0;
  engine_->SetTriggerDispatch([&](uint8_t kind, TDataSession&, uint8_t*, TDataCursor& c, TDataDirectory&) {
    if (kind == failing) c.RaiseError(DUVEZE_TRIGGERERROR, "trigger");
  });
  engine_->SetRecordErrorDispatch(
      [&](uint8_t, TDataSession&, std::exception_ptr, uint8_t*, TDataCursor&, TDataDirectory&) -> uint8_t {
        // Odd kinds are after-triggers. For them the answer would be retry, so an engine that
        // asked the hook would be led into making the change again; a before-trigger gets fail.
        return ++asked == 1 && failing % 2 == 1 ? 2 : 0;  // retry, once, for an after-trigger
      });
  for (const Case& c : cases) {
    failing = c.failing_kind;
    asked = 0;
    std::vector<uint8_t> record(cursor->RecordSize());
    uint16_t code = 0;
    if (c.failing_kind <= 1) {
      auto item = Item(*cursor, 10, "t", 10);
      code = RaisedCode([&] { cursor->AppendRecord(item.data()); });
    } else {
      // The last record by key is the one the earlier cases left, 10 for the update and 20 for the
      // delete.
      cursor->SetToEnd();
      ASSERT_EQ(cursor->GetPriorRecord(record.data()), 0);
      if (c.failing_kind == 3) {
        int32_t key = 20;
        cursor->SetFieldData(1, record.data(), &key, false);
        code = RaisedCode([&] { cursor->ModifyRecord(record.data()); });
      } else {
        code = RaisedCode([&] { cursor->DeleteRecord(record.data()); });
      }
    }
    // No trigger kind has this number, so nothing fails until the next case sets its own.
    failing = 255;
    EXPECT_EQ(code, DUVEZE_TRIGGERERROR) << int(c.failing_kind);
    EXPECT_EQ(asked, c.asked) << int(c.failing_kind);
    EXPECT_EQ(Walk(*cursor), c.keys) << int(c.failing_kind);
    EXPECT_EQ(cursor->GetTableRecordCount(), c.keys.size()) << int(c.failing_kind);
  }
  engine_->SetTriggerDispatch(nullptr);
  engine_->SetRecordErrorDispatch(nullptr);
}

// The after-trigger reports a change that was made: a refused change fires
// none, and a change retried after the record-error hook fires it once.
TEST_F(RecordEditing, TheAfterTriggerFollowsOnlyAChangeMade) {
  // The first record is appended before the trigger is set, so the list holds just the kinds fired
  // by the duplicate.
  auto cursor = NewCursor();
  auto first = Item(*cursor, 1, "n", 1);
  cursor->AppendRecord(first.data());
  std::vector<int> kinds;
  engine_->SetTriggerDispatch(
      [&](uint8_t kind, TDataSession&, uint8_t*, TDataCursor&, TDataDirectory&) { kinds.push_back(kind); });
  // The pass without retry comes first and adds nothing, which leaves key 11 free for the second
  // pass.
  for (const bool retry : {false, true}) {
    SCOPED_TRACE(retry);
    kinds.clear();
    engine_->SetRecordErrorDispatch(
        [&](uint8_t, TDataSession&, std::exception_ptr, uint8_t* record, TDataCursor& c, TDataDirectory&) -> uint8_t {
          // Fail leaves the violation to reach the caller. Otherwise the hook repairs the key in
          // the very buffer being appended, and the retry then goes through.
          if (!retry) return 0;
          const int32_t key = 11;  // unique now
          c.SetFieldData(1, record, &key, false);
          return 2;
        });
    auto duplicate = Item(*cursor, 1, "d", 1);
    const uint16_t code = RaisedCode([&] { cursor->AppendRecord(duplicate.data()); });
    EXPECT_EQ(code, retry ? 0 : DUVEZE_KEYVIOL);
    // Each attempt fires the before-insert trigger (0), and the after-insert one (1) follows the
    // attempt that succeeded: 0, 0, 1 with a retry and a single 0 without.
    EXPECT_EQ(kinds, retry ? (std::vector<int>{0, 0, 1}) : (std::vector<int>{0}));
  }
  EXPECT_EQ(Walk(*cursor), (std::vector<int32_t>{1, 11}));
  engine_->SetTriggerDispatch(nullptr);
  engine_->SetRecordErrorDispatch(nullptr);
}

}  // namespace
}  // namespace engine::testing
