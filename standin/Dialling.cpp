/*
 * Decides whether a Connect number is usable at all and which Station it reaches. An explicit
 * machine name goes straight to an SshStation. A number with digits tries the installed phone
 * book, then the user's. A plain name is the fallback when no phone book answers.
 */
#include "Dialling.h"

#include <QFileInfo>

#include "remote/MachineByName.h"
#include "remote/SshStation.h"

namespace Dialling {

bool Takes(const QString& number) {
    return !Station::Digits(number).isEmpty() || MachineByName::IsExplicit(number) || MachineByName::IsName(number);
}

PhoneBook::Dialled Dial(const ServerContext& context, const QString& number) {
    PhoneBook::Dialled dialled;
    const auto byName = [&] {
        // The deleter calls deleteLater instead of delete, so the station is destroyed from the
        // event loop.
        dialled.station = std::shared_ptr<Station>(new SshStation(MachineByName::Settings(number)),
                                                   [](Station* made) { made->deleteLater(); });
        return dialled;
    };
    if (MachineByName::IsExplicit(number)) return byName();
    if (!Station::Digits(number).isEmpty()) {
        dialled = context.phoneBook->dial(number, context.timing);
        // Then the user's own phone book, when there is one.
        if (!dialled.error && !dialled.station && context.userPhoneBook && QFileInfo(context.userStationsDir).isDir())
            dialled = context.userPhoneBook->dial(number, context.timing);
        // An error or a found station ends the search; otherwise a number that also names a
        // machine falls through to it.
        if (dialled.error || dialled.station) return dialled;
    }
    return MachineByName::IsName(number) ? byName() : dialled;
}

}  // namespace Dialling
