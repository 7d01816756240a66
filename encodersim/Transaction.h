#pragma once

#include "Database.h"

// A write transaction that takes the file's write lock at once (so two
// processes never both read and then both write), rolled back unless
// committed. Inside a transaction that is already open it does nothing:
// the outer one commits or rolls back the whole.
class Transaction {
public:
    explicit Transaction(Database& db) : db_(db), outermost_(!db.InTransaction())
    {
        if (outermost_)
            db_.Begin();
    }
    ~Transaction()
    {
        if (outermost_ && !committed_) {
            try {
                db_.Rollback();
            } catch (...) {
                // Nothing left to undo: SQLite already rolled back.
            }
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit()
    {
        if (outermost_)
            db_.Commit();
        committed_ = true;
    }

private:
    Database& db_;
    const bool outermost_;
    bool committed_ = false;
};
