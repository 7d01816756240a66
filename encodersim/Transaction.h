#pragma once

#include "Database.h"

// Thrown when an operation has to write inside a read transaction: the
// caller runs the whole operation again in a write transaction. (Turning a
// read transaction into a write one could fail at once, without waiting,
// when another process has written in the meantime.)
struct WriteNeeded {};

// A transaction, rolled back unless committed. A write transaction takes the
// file's write lock at once (so two processes never both read and then both
// write); a read transaction takes no write lock at all. Inside a
// transaction that is already open it does nothing (the outer one commits
// or rolls back the whole), but a write inside a read transaction throws
// WriteNeeded.
class Transaction {
public:
    enum class Access { Read, Write };

    explicit Transaction(Database& db, Access access = Access::Write) : db_(db)
    {
        switch (db.State()) {
        case Database::TransactionState::None:
            outermost_ = true;
            if (access == Access::Write)
                db_.Begin();
            else
                db_.BeginRead();
            break;
        case Database::TransactionState::Read:
            if (access == Access::Write)
                throw WriteNeeded();
            break;
        case Database::TransactionState::Write:
            break;
        }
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
    bool outermost_ = false;
    bool committed_ = false;
};
