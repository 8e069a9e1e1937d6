// The texts of the options sheet, its pages and their panels.

#include "pellard/common/optionsStrings.h"

#include "i18n/stringTable.h"

#include <array>

namespace {

constexpr std::array<i18n::StringTableEntry, 63> kStrings{{
    {20013, "channel update delay"},
    {20014, "channel update delay"},
    {20015, "server port number"},
    {20016, "default script timeout"},
    {20191, "Do you want to reset all the display settings?"},
    {20192, "Rivno will not update any channels during the times you set here."},
    {20194, "Error sound"},
    {20325, "Please wait for Rivno to finish starting up."},
    {20330, "Options"},
    {20331, "Default Channel Properties"},
    {20332, "Can't open the Options dialog.\n\nPlease close all other dialogs first."},
    {20333, "Can't save the program options.\n\n%1"},
    {20422, "Please enter an email address."},
    {20541, "%1 is not a valid HTML tag name."},
    {20542,
     "%1 is not a valid HTML tag/attribute name.\n\nPlease enter tag and attribute names, separated by a colon\ne.g. "
     "\"a:href\" or \"object:*\"."},
    {20559, "Please enter a parameter name."},
    {20566, "Please enter the address of your mail server."},
    {20614, "The API token may not contain special characters: %1"},
    {20615, "Invalid port number."},
    {20616, "There are no available network interfaces."},
    {20617, "Please enter no more than %1 characters."},
    {20618,
     "The API token can't be empty while remote access is allowed on a network interface.\n\nPlease enter a token "
     "or remove the remote access ports first."},
    {20623, "HTML editor"},
    {20642, "Send test email"},
    {20643, "Sending test email..."},
    {20644, "Sending test email to %1...\n- Using SMTP server: %2 (%3)"},
    {20645, "The test email was sent successfully."},
    {20646, "Couldn't send the test email."},
    {20647, "Email error: %1"},
    {20648, "Test email from Rivno"},
    {20649, "If you received this email, your SMTP settings in Rivno appear to be correct."},
    {20650, "SMTP configuration:\n%1"},
    {20654, "Please enter how often the sync data should be saved."},
    {20664, "max. number of consolidated new feed items"},
    {20717, "seconds"},
    {20725, "Sound files"},
    {20744, "Program files"},
    {20822, "Classic"},
    {20823, "Windows XP"},
    {20824, "Office 2000"},
    {20825, "Office 2003"},
    {20826, "Whidbey"},
    {20827, "Windows system"},
    {20828, "Mozilla"},
    {20829, "Top"},
    {20830, "Bottom"},
    {20831, "Auto"},
    {20832, "Always show"},
    {20833, "Always hide"},
    {20888, "Open in new window"},
    {20889, "Open in new tab"},
    {20890, "Open in background tab"},
    {20891, "Send email"},
    {20892, "Mark as read"},
    {20893, "Open channel"},
    {20894, "Hide downloaded file"},
    {20942, "HTML editor"},
    {21038, "Name"},
    {21039, "Value"},
    {21090, "Port"},
    {21091, "IP Address"},
    {21092, "Network interface"},
    {25975, "Please enter the address the test email is sent from."},
}};

const i18n::StringTableRegistration kRegistration{kStrings};

}  // namespace

bool optionsStringsRegistered() { return kStrings.size() > 0; }
