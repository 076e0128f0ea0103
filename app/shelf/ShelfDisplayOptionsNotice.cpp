#include "app/shelf/ShelfDisplayOptionsNotice.h"

namespace brevold {

// Created on first use and never deleted, so the reference stays valid through shutdown.
ShelfDisplayOptionsNotice& ShelfDisplayOptionsNotice::shared() {
    static ShelfDisplayOptionsNotice* const notice = new ShelfDisplayOptionsNotice;
    return *notice;
}

} // namespace brevold
