#pragma once
// The options sheet's texts. The table registers itself when its file is
// linked; the sheet asks for it so that every program with the sheet has it.

bool optionsStringsRegistered();
