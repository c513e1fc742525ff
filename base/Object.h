// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Common polymorphic base of the records, the document and the views. Its one
// job is the virtual destructor, so a record's class can be told by
// dynamic_cast from a CObject pointer. Objects on it never move: views keep
// raw pointers to records for a document's whole life.
class CObject {
public:
    CObject() = default;
    virtual ~CObject() = default;

    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;
    CObject(CObject&&) = delete;
    CObject& operator=(CObject&&) = delete;
};
