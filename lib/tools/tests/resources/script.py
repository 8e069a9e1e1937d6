# A stand-in for a script the program carries.
print("embedded")
