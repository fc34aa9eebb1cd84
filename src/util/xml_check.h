// The whole-document check of the files the system keeps as XML and people
// edit by hand (the settings file): the readers take what they can and pass
// over the rest, so a file cut short or mistyped is found here, with the
// place and the reason an operator can act on.
#pragma once
#include "core/str.h"

// Where and why a text is no whole document; problem empty when it is one.
struct xml_fault {
    str problem;
    int line = 0;     // from 1
    int column = 0;   // from 1, in bytes
};

// One element (with blanks, comments, declarations and processing
// instructions before and after it, a byte-order mark first), named root_name
// unless that is empty; every tag ended by ">", every element closed by its
// own name, every attribute value in quotes, comments and CDATA sections
// closed. Entities and text inside elements are not looked at. False, with
// the fault filled, otherwise.
bool xml_document_check(const str& text, const str& root_name, xml_fault& fault);
