#pragma once

#include "Database.h"

// A write transaction that takes the file's write lock at once (so two
// processes never both read and then both write), rolled back unless
// committed.
class Transaction {
public:
    explicit Transaction(Database& db) : db_(db) { db_.Execute("BEGIN IMMEDIATE"); }
    ~Transaction()
    {
        if (!committed_) {
            try {
                db_.Execute("ROLLBACK");
            } catch (...) {
                // Nothing left to undo: SQLite already rolled back.
            }
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit()
    {
        db_.Execute("COMMIT");
        committed_ = true;
    }

private:
    Database& db_;
    bool committed_ = false;
};
