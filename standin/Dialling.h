// What the number of a Connect reaches: a station of the phone books (the
// installed one, then the user's own), compared by its digits, or a machine by
// its name (remote/MachineByName.h says which number is which).
#pragma once

#include <QString>

#include "PhoneBook.h"
#include "ServerContext.h"

namespace Dialling {

// Whether Connect takes `number` at all: it has a digit, or it can name a machine.
bool Takes(const QString& number);
// The station `number` reaches; none when nothing answers it.
PhoneBook::Dialled Dial(const ServerContext& context, const QString& number);

}  // namespace Dialling
