#include "platform/db/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <string>

#include "platform/base/error.h"
#include "platform/base/strings.h"
#include "platform/db/session.h"
#include "tests/support/backends.h"

namespace kestrix::db {
namespace {

class ConnectionTestBase : public ::testing::TestWithParam<std::string> {
protected:
    ConnectionTestBase() : scratch_(GetParam()) {}

    Connection Open() { return Connection(scratch_.connectionString()); }
    bool IsSqlite() const { return GetParam() == "sqlite"; }
    /// The generated-key column of each dialect.
    std::string KeyColumn() const {
        return IsSqlite() ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "SERIAL PRIMARY KEY";
    }
    void CreateItems(Connection& c) {
        c.Execute("CREATE TABLE ITEM (ITEMID " + KeyColumn() +
                  ", NAME TEXT, QTY INTEGER, PRICE DOUBLE PRECISION, FLAG SMALLINT, BODY TEXT)");
    }

    test::ScratchDatabase scratch_;
};

class ConnectionTest : public ConnectionTestBase {};

TEST_P(ConnectionTest, ReadsTypedValuesAndNullsWithFieldNamesIgnoringCase) {
    Connection c = Open();
    CreateItems(c);
    c.Execute("INSERT INTO ITEM (NAME, QTY, PRICE, FLAG) VALUES ('bolt', 12, 2.5, 1)");
    c.Execute("INSERT INTO ITEM (NAME, QTY, PRICE, FLAG) VALUES (NULL, NULL, NULL, 0)");

    Recordset rs = c.Query("SELECT ITEMID, NAME, QTY, PRICE, FLAG FROM ITEM ORDER BY ITEMID");
    ASSERT_EQ(rs.FieldCount(), 5u);
    ASSERT_FALSE(rs.Eof());
    EXPECT_TRUE(rs.Field("qty").IsInteger());
    EXPECT_EQ(rs.GetInt("Qty"), 12);
    EXPECT_TRUE(rs.Field("PRICE").IsDouble());
    EXPECT_DOUBLE_EQ(rs.GetDouble("price"), 2.5);
    EXPECT_TRUE(rs.Field("FLAG").IsInteger());
    EXPECT_EQ(rs.Field("name"), Variant("bolt"));
    EXPECT_EQ(rs.FieldIndex("Name"), 1);
    EXPECT_EQ(rs.FieldIndex("missing"), -1);
    try {
        rs.Field("missing");
        ADD_FAILURE() << "an unknown field was read";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), errnum::ItemNotFound);
    }

    rs.MoveNext();
    ASSERT_FALSE(rs.Eof());
    EXPECT_TRUE(rs.IsNull("NAME"));
    EXPECT_TRUE(rs.Field("QTY").IsNull());
    EXPECT_EQ(rs.GetString("NAME"), "");
    EXPECT_EQ(rs.GetInt("QTY", -7), -7);
    EXPECT_DOUBLE_EQ(rs.GetDouble("PRICE", 1.25), 1.25);

    rs.MoveNext();
    EXPECT_TRUE(rs.Eof());
    EXPECT_THROW(rs.Field("NAME"), Error);

    // Aggregates come back as numbers on both backends.
    Recordset count = c.Query("SELECT COUNT(*) AS N, SUM(QTY) AS S FROM ITEM");
    EXPECT_EQ(count.Field("n"), Variant(2));
    EXPECT_EQ(count.Field("s"), Variant(12));
}

TEST_P(ConnectionTest, ExecuteReportsRowsTouched) {
    Connection c = Open();
    CreateItems(c);
    EXPECT_EQ(c.Execute("INSERT INTO ITEM (NAME) VALUES ('a')"), 1);
    c.Execute("INSERT INTO ITEM (NAME) VALUES ('b')");
    c.Execute("INSERT INTO ITEM (NAME) VALUES ('c')");
    EXPECT_EQ(c.Execute("UPDATE ITEM SET QTY = 5 WHERE NAME <> 'a'"), 2);
    EXPECT_EQ(c.Execute("DELETE FROM ITEM WHERE NAME = 'zzz'"), 0);
    EXPECT_EQ(c.Execute("DELETE FROM ITEM"), 3);
}

TEST_P(ConnectionTest, InsertReturnsGeneratedKeysAndWritesEveryType) {
    Connection c = Open();
    CreateItems(c);
    EditRow first;
    first.Set("NAME", "first");
    first.Set("QTY", 3);
    first.Set("PRICE", 0.1);
    first.Set("FLAG", true);
    first.Set("BODY", Null{});
    const int64_t k1 = c.Insert("ITEM", first, "ITEMID");
    EditRow second;
    second.Set("NAME", DateTime::FromParts(2024, 2, 29, 13, 5, 9));
    const int64_t k2 = c.Insert("dbo.ITEM", second, "ITEMID");
    EXPECT_GT(k1, 0);
    EXPECT_GT(k2, k1);

    Recordset rs = c.Query("SELECT * FROM ITEM WHERE ITEMID = " + Connection::EncodeNumber(k1));
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs.GetString("NAME"), "first");
    EXPECT_EQ(rs.GetInt("QTY"), 3);
    EXPECT_DOUBLE_EQ(rs.GetDouble("PRICE"), 0.1);
    EXPECT_EQ(rs.GetInt("FLAG"), 1);
    EXPECT_TRUE(rs.IsNull("BODY"));
    rs = c.Query("SELECT NAME FROM ITEM WHERE ITEMID = " + Connection::EncodeNumber(k2));
    EXPECT_EQ(rs.GetString("NAME"), "2024-02-29 13:05:09");

    // Without a key column nothing is read back; the row is still written.
    EditRow third;
    third.Set("NAME", "third");
    EXPECT_EQ(c.Insert("ITEM", third), 0);
    EXPECT_EQ(c.Query("SELECT COUNT(*) AS N FROM ITEM").GetInt("N"), 3);
}

TEST_P(ConnectionTest, EditAndUpdateWriteOnlyTheChangedColumns) {
    Connection c = Open();
    CreateItems(c);
    c.Execute("INSERT INTO ITEM (NAME, QTY, BODY) VALUES ('one', 1, 'kept')");
    c.Execute("INSERT INTO ITEM (NAME, QTY, BODY) VALUES ('two', 2, 'other')");

    EXPECT_FALSE(c.Edit("ITEM", "NAME = 'none'").has_value());
    std::optional<EditRow> row = c.Edit("ITEM", "NAME = 'one'");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->Get("qty"), Variant(1));
    EXPECT_TRUE(row->Get("nosuch").IsEmpty());

    // Another writer changes BODY meanwhile: an update of QTY alone must not undo that.
    c.Execute("UPDATE ITEM SET BODY = 'changed elsewhere' WHERE NAME = 'one'");
    row->Set("QTY", 10);
    EXPECT_EQ(c.Update("ITEM", *row, "NAME = 'one'"), 1);

    Recordset rs = c.Query("SELECT QTY, BODY FROM ITEM WHERE NAME = 'one'");
    EXPECT_EQ(rs.GetInt("QTY"), 10);
    EXPECT_EQ(rs.GetString("BODY"), "changed elsewhere");
    rs = c.Query("SELECT QTY FROM ITEM WHERE NAME = 'two'");
    EXPECT_EQ(rs.GetInt("QTY"), 2);

    // A row with nothing changed writes nothing.
    std::optional<EditRow> unchanged = c.Edit("ITEM", "NAME = 'two'");
    ASSERT_TRUE(unchanged.has_value());
    EXPECT_EQ(c.Update("ITEM", *unchanged, "NAME = 'two'"), 0);
}

TEST_P(ConnectionTest, LongTextWrittenInChunksReadsBackWhole) {
    Connection c = Open();
    CreateItems(c);
    c.Execute("INSERT INTO ITEM (NAME, BODY) VALUES ('doc', 'an older, longer text than the one "
              "written now ................................................')");
    std::optional<EditRow> row = c.Edit("ITEM", "NAME = 'doc'");
    ASSERT_TRUE(row.has_value());

    // 12 MB in chunks of 1,000,000 characters, the last one shorter; the first chunk
    // replaces the text read.
    const size_t total = 12'000'000 + 123;
    std::string expected;
    expected.reserve(total);
    for (size_t i = 0; i < total; ++i) expected.push_back(static_cast<char>('a' + (i * 7) % 26));
    for (size_t pos = 0; pos < total; pos += 1'000'000)
        row->AppendChunk("BODY", std::string_view(expected).substr(pos, 1'000'000));
    ASSERT_EQ(c.Update("ITEM", *row, "NAME = 'doc'"), 1);

    Recordset rs = c.Query("SELECT BODY FROM ITEM WHERE NAME = 'doc'");
    const std::string body = rs.GetString("BODY");
    EXPECT_EQ(body.size(), expected.size());
    EXPECT_TRUE(body == expected);

    EditRow fresh;
    fresh.Set("NAME", "new");
    fresh.AppendChunk("BODY", "ab");
    fresh.AppendChunk("BODY", "cd");
    const int64_t key = c.Insert("ITEM", fresh, "ITEMID");
    rs = c.Query("SELECT BODY FROM ITEM WHERE ITEMID = " + Connection::EncodeNumber(key));
    EXPECT_EQ(rs.GetString("BODY"), "abcd");
}

TEST_P(ConnectionTest, NulInATextValueIsRefused) {
    Connection c = Open();
    CreateItems(c);
    EditRow row;
    row.Set("NAME", std::string("before\0after", 12));
    EXPECT_THROW(c.Insert("ITEM", row, "ITEMID"), Error);
    EXPECT_EQ(c.Query("SELECT COUNT(*) AS N FROM ITEM").GetInt("N"), 0);
}

TEST_P(ConnectionTest, FailuresRaiseErrorsWithTheDriversMessage) {
    Connection c = Open();
    try {
        c.Query("SELECT * FROM NO_SUCH_TABLE");
        ADD_FAILURE() << "a query of a missing table succeeded";
    } catch (const Error& e) {
        EXPECT_NE(e.number(), 0);
        EXPECT_NE(ToLower(e.description()).find("no_such_table"), std::string::npos)
            << e.description();
    }
    // The connection stays usable after a failed statement.
    EXPECT_EQ(c.Query("SELECT 1 AS ONE").GetInt("ONE"), 1);
    // One call runs one statement: a smuggled second statement is refused.
    CreateItems(c);
    EXPECT_THROW(c.Execute("INSERT INTO ITEM (NAME) VALUES ('x'); DROP TABLE ITEM"), Error);
    EXPECT_EQ(c.Query("SELECT COUNT(*) AS N FROM ITEM").GetInt("N"), 0);
}

TEST_P(ConnectionTest, ClosedConnectionRefusesWork) {
    Connection c = Open();
    EXPECT_TRUE(c.IsOpen());
    c.Close();
    c.Close();
    EXPECT_FALSE(c.IsOpen());
    EXPECT_THROW(c.Execute("SELECT 1"), Error);

    Connection moved = Open();
    Connection target(std::move(moved));
    EXPECT_FALSE(moved.IsOpen());
    EXPECT_EQ(target.Query("SELECT 2 AS TWO").GetInt("TWO"), 2);
}

TEST_P(ConnectionTest, CommandTimeoutCancelsALongStatement) {
    Connection c(scratch_.connectionString(), 1);
    EXPECT_EQ(c.CommandTimeout(), 1);
    const std::string slow =
        IsSqlite() ? "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N) "
                     "SELECT COUNT(*) FROM N"
                   : "SELECT pg_sleep(30)";
    const auto start = std::chrono::steady_clock::now();
    try {
        c.Query(slow);
        ADD_FAILURE() << "the statement ran past its time-out";
    } catch (const Error& e) {
        EXPECT_NE(e.description().find("time-out"), std::string::npos) << e.description();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // Without a time-out the same connection runs statements normally again.
    c.SetCommandTimeout(0);
    EXPECT_EQ(c.Query("SELECT 3 AS THREE").GetInt("THREE"), 3);
}

TEST_P(ConnectionTest, ParenthesisedUnionMembersAndSchemaPrefixesRun) {
    Connection c = Open();
    CreateItems(c);
    c.Execute("INSERT INTO dbo.ITEM (NAME, QTY) VALUES ('dbo.kept', 1)");
    c.Execute("INSERT INTO ITEM (NAME, QTY) VALUES ('b', 2)");
    Recordset rs = c.Query(" ( SELECT NAME FROM dbo.ITEM WHERE QTY = 1 ) UNION ( SELECT NAME "
                           "FROM ITEM WHERE QTY IN (SELECT 2) ) ORDER BY NAME");
    ASSERT_EQ(rs.RowCount(), 2u);
    EXPECT_EQ(rs.GetString("NAME"), "b");
    rs.MoveNext();
    EXPECT_EQ(rs.GetString("NAME"), "dbo.kept");

    // LIKE ignores case on both backends; "%" and "_" stay wildcards.
    rs = c.Query("SELECT COUNT(*) AS N FROM ITEM WHERE NAME LIKE " + c.EncodeLike("DBO._E%"));
    EXPECT_EQ(rs.GetInt("N"), 1);
}

TEST_P(ConnectionTest, StatementsRunAgainSeeTheirTablesAsTheyAreNow) {
    Connection c = Open();
    CreateItems(c);
    const std::string all = "SELECT * FROM ITEM ORDER BY ITEMID";
    EXPECT_EQ(c.Query(all).RowCount(), 0u);

    // The same insert twice: the second row gets its own values, never the first row's.
    EditRow row;
    row.Set("NAME", "first");
    row.Set("QTY", 1);
    c.Insert("ITEM", row, "ITEMID");
    row.Set("NAME", Null{});
    row.Set("QTY", 2);
    c.Insert("ITEM", row, "ITEMID");
    Recordset rs = c.Query(all);
    ASSERT_EQ(rs.RowCount(), 2u);
    EXPECT_EQ(rs.GetString("NAME"), "first");
    rs.MoveNext();
    EXPECT_TRUE(rs.Field("NAME").IsNull());
    EXPECT_EQ(rs.GetInt("QTY"), 2);

    // A table that was read can be dropped at once and made anew with other columns.
    c.Execute("DROP TABLE ITEM");
    c.Execute("CREATE TABLE ITEM (ITEMID INTEGER, LABEL TEXT, NOTE TEXT)");
    c.Execute("INSERT INTO ITEM (ITEMID, LABEL, NOTE) VALUES (7, 'x', 'y')");
    rs = c.Query(all);
    ASSERT_EQ(rs.FieldCount(), 3u);
    EXPECT_EQ(rs.GetString("LABEL"), "x");

    // A statement that failed runs normally once its cause is gone.
    const std::string insert = "INSERT INTO ONEKEY (K) VALUES (1)";
    c.Execute("CREATE TABLE ONEKEY (K INTEGER PRIMARY KEY)");
    c.Execute(insert);
    EXPECT_THROW(c.Execute(insert), Error);
    c.Execute("DELETE FROM ONEKEY");
    EXPECT_EQ(c.Execute(insert), 1);

    // Many different statements in turn, then the first of them again.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(c.Query("SELECT " + std::to_string(i) + " AS N").GetInt("N"), i);
    EXPECT_EQ(c.Query("SELECT 0 AS N").GetInt("N"), 0);
    EXPECT_EQ(c.Query("SELECT COUNT(*) AS N FROM ONEKEY").GetInt("N"), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, ConnectionTest, ::testing::ValuesIn(test::Backends()));

TEST(Connection, UnknownSchemeAndUnopenableFileRaiseClearErrors) {
    try {
        Connection c("mysql://host/db");
        ADD_FAILURE() << "an unknown scheme opened";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), errnum::E_FAIL);
        EXPECT_NE(e.description().find("'mysql'"), std::string::npos) << e.description();
    }
    EXPECT_THROW(Connection("Provider=whatever;Data Source=x"), Error);
    EXPECT_THROW(Connection("sqlite:"), Error);
    try {
        Connection c("sqlite:/nonexistent-folder/sub/kestrix.db");
        ADD_FAILURE() << "a file in a missing folder opened";
    } catch (const Error& e) {
        EXPECT_NE(e.number(), errnum::E_FAIL);  // the driver's own code
        EXPECT_NE(e.description().find("/nonexistent-folder/sub/kestrix.db"), std::string::npos);
    }
}

TEST(Connection, UnreachableServerRaisesWithoutShowingThePassword) {
    try {
        Connection c("postgresql://kestrix:s3cret-pw@127.0.0.1:1/nowhere?connect_timeout=3");
        ADD_FAILURE() << "a connection to a closed port opened";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), errnum::E_FAIL);
        EXPECT_NE(e.description().find("127.0.0.1"), std::string::npos) << e.description();
        EXPECT_EQ(e.description().find("s3cret-pw"), std::string::npos) << e.description();
    }
    try {
        Connection c("postgres://kestrix@127.0.0.1:1/nowhere?password=other-secret&connect_timeout=3");
        ADD_FAILURE() << "a connection to a closed port opened";
    } catch (const Error& e) {
        EXPECT_EQ(e.description().find("other-secret"), std::string::npos) << e.description();
    }
    // Malformed strings, which the client library echoes back in part or whole.
    for (const char* malformed : {"postgresql://kx:s3cret-pw/db", "postgresql://kx:s3cret-pw@[bad/db",
                                  "host=127.0.0.1 password='s3cret pw' port=zz",
                                  "postgresql://kx@h/db?password=s3cret-pw&port=x"}) {
        try {
            Connection c(malformed);
            ADD_FAILURE() << "a malformed connection string opened";
        } catch (const Error& e) {
            EXPECT_EQ(e.description().find("s3cret"), std::string::npos) << e.description();
        }
        EXPECT_EQ(RedactConnectionString(malformed).find("s3cret"), std::string::npos) << malformed;
    }
}

TEST(Connection, DialectFollowsTheScheme) {
    EXPECT_EQ(DialectOf("sqlite:/tmp/x.db"), Dialect::SQLite);
    EXPECT_EQ(DialectOf("postgresql://h/db"), Dialect::PostgreSQL);
    EXPECT_EQ(DialectOf("postgres://h/db"), Dialect::PostgreSQL);
    EXPECT_THROW(DialectOf("odbc:dsn"), Error);
}

}  // namespace
}  // namespace kestrix::db

namespace kestrix::db {
namespace {

class TransactionTest : public ConnectionTestBase {};

TEST_P(TransactionTest, PinsOneSessionCommitsRollsBackAndNestsAsSavepoints) {
    {
        Connection c = Open();
        CreateItems(c);
    }
    const std::string cs = scratch_.connectionString();
    auto count = [&] {
        Connection c(cs);
        return c.Query("SELECT COUNT(*) AS N FROM ITEM").GetInt("N");
    };
    {
        Transaction work(cs);
        EXPECT_TRUE(InTransaction(cs));
        // Every connection the thread opens meanwhile runs inside the transaction.
        Connection a(cs);
        EXPECT_TRUE(a.InTransaction());
        a.Execute("INSERT INTO ITEM (NAME, QTY) VALUES (?, ?)", {Variant("kept"), Variant(1)});
        {
            Transaction step(cs);
            EXPECT_TRUE(step.IsNested());
            Connection b(cs);
            b.Execute("INSERT INTO ITEM (NAME, QTY) VALUES (?, ?)", {Variant("undone"), Variant(2)});
            EXPECT_EQ(count(), 2);
        }  // rolled back to the savepoint
        {
            Transaction step(cs);
            Connection b(cs);
            b.Execute("INSERT INTO ITEM (NAME, QTY) VALUES (?, ?)", {Variant("also kept"), Variant(3)});
            step.Commit();
        }
        EXPECT_EQ(count(), 2);
        work.Commit();
    }
    EXPECT_FALSE(InTransaction(cs));
    Connection c(cs);
    Recordset rs = c.Query("SELECT NAME FROM ITEM WHERE QTY IN (?, ?, ?) ORDER BY QTY",
                           {Variant(1), Variant(2), Variant(3)});
    ASSERT_EQ(rs.RowCount(), 2u);
    EXPECT_EQ(rs.GetString("NAME"), "kept");
    {
        Transaction work(cs);
        Connection(cs).Execute("DELETE FROM ITEM");
    }  // never committed
    EXPECT_EQ(count(), 2);
}

TEST_P(TransactionTest, ALockHeldLongerThanTheBusyTimeoutIsTheBusyError) {
    {
        Connection c = Open();
        CreateItems(c);
        c.Execute("INSERT INTO ITEM (NAME, QTY) VALUES ('x', 1)");
    }
    const std::string cs = scratch_.connectionString();
    // Another thread holds the write lock (on PostgreSQL: the row lock) until told to stop.
    std::promise<void> locked, release;
    std::thread holder([&] {
        Transaction other(cs);
        Connection(cs).Execute("UPDATE ITEM SET QTY = 2");
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    try {
        Transaction mine(cs, 300);
        Connection(cs).Execute("UPDATE ITEM SET QTY = 3");
        mine.Commit();
        ADD_FAILURE() << "the locked database was written";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), errnum::DatabaseBusy) << e.description();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(InTransaction(cs));
    release.set_value();
    holder.join();
}

INSTANTIATE_TEST_SUITE_P(Backends, TransactionTest, ::testing::ValuesIn(test::Backends()));

}  // namespace
}  // namespace kestrix::db
