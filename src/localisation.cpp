// localisation
