#define Pamięć 01 //Wartość
$żó 😀
